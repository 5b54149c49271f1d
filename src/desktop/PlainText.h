#pragma once

#include <QString>

// Text from the service or a data file is shown as the characters it holds:
// a "<b>" stays a "<b>", and its line breaks stay line breaks.
namespace PlainText {

// The text with every line break (CR LF, a lone CR) as one LF, the break a
// plain-text control shows.
QString WithLineFeeds(const QString &text);

// A tool tip that shows the text verbatim. Qt takes a tool tip that looks like
// markup for rich text; such a text is handed over as escaped rich text, any
// other one as it is.
QString ToolTip(const QString &text);

} // namespace PlainText
