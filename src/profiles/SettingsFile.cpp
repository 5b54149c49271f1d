#include "profiles/SettingsFile.h"

#include "profiles/EngineSlot.h"

#include "shared/TextFile.h"
#include "shared/TextRules.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

namespace {

// A decimal number ("-3000", "1234.5", blanks around it allowed); nothing for
// text that is no finite number.
std::optional<double> ParseNumber(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A whole number as the reader converts it: the fraction rounded (halves to
// the even neighbour), then checked against the range.
std::optional<int> ParseWholeNumber(const QString &text, int lowest, int highest)
{
    const std::optional<double> value = ParseNumber(text);
    if (!value)
        return std::nullopt;
    const double rounded = std::nearbyint(*value);
    if (rounded < lowest || rounded > highest)
        return std::nullopt;
    return static_cast<int>(rounded);
}

// A window edge in twips; further out than a 32-bit whole number of twips is
// out of range and fails like text that is no number.
std::optional<double> ParseEdge(const QString &text)
{
    const std::optional<double> value = ParseNumber(text);
    if (!value || std::fabs(*value) > 2147483647.0)
        return std::nullopt;
    return value;
}

// Plain decimal text: no exponent, whole numbers without a fraction.
QString FormatNumber(double value)
{
    if (!std::isfinite(value) || value == 0)
        return QStringLiteral("0");
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

constexpr int SettingsLineCount = 5 + EngineSlotCount;

} // namespace

SettingsRead ReadSettingsFile(const std::optional<QByteArray> &bytes)
{
    SettingsRead read;
    if (!bytes)
        return read;
    const QStringList lines = TextFile::SplitLines(*bytes);
    const qsizetype count = lines.size();

    // Every stop below is the one failure path: what was read before it stays.
    if (count < 1)
        return read;
    read.address = TrimBlanks(lines.at(0));
    if (count < 2)
        return read;
    read.email = TrimBlanks(lines.at(1));

    if (count < 3)
        return read;
    read.top = ParseEdge(TrimBlanks(lines.at(2)));
    if (!read.top)
        return read;
    if (count < 4)
        return read;
    read.left = ParseEdge(TrimBlanks(lines.at(3)));
    if (!read.left)
        return read;

    // The width must be a 16-bit whole number; its value is not used.
    if (count < 5 || !ParseWholeNumber(lines.at(4), -32768, 32767))
        return read;

    for (int slot = 0; slot < EngineSlotCount; ++slot) {
        const qsizetype line = 5 + slot;
        if (line >= count)
            return read;
        const std::optional<int> number = ParseWholeNumber(TrimBlanks(lines.at(line)), 0, 2);
        const std::optional<TickState> tick = number ? TickStateFromNumber(*number) : std::nullopt;
        if (!tick)
            return read;
        read.ticks.append(*tick);
    }
    read.complete = count >= SettingsLineCount;
    return read;
}

QByteArray SettingsFileBytes(const SettingsValues &values)
{
    QStringList lines;
    lines.reserve(5 + values.ticks.size());
    lines.append(OneLine(TrimBlanks(values.address)));
    lines.append(OneLine(TrimBlanks(values.email)));
    lines.append(FormatNumber(values.top));
    lines.append(FormatNumber(values.left));
    lines.append(FormatNumber(values.width));
    for (const TickState tick : values.ticks)
        lines.append(QString::number(TickStateNumber(tick)));
    return TextFile::JoinLines(lines);
}
