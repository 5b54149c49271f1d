#include "desktop/PlainText.h"

#include <QTextDocument>

namespace PlainText {

QString WithLineFeeds(const QString &text)
{
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

QString ToolTip(const QString &text)
{
    const QString lines = WithLineFeeds(text);
    if (!Qt::mightBeRichText(lines))
        return lines;
    return Qt::convertFromPlainText(lines, Qt::WhiteSpacePre);
}

} // namespace PlainText
