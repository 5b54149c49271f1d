#pragma once

#include <QString>

// Small text rules shared by the data files and the reply handling.

// Leading and trailing blanks (the space character only) removed; tabs and
// other white space stay.
QString TrimBlanks(const QString &text);

// A value as it goes on one line of a data file: a line break in it would move
// every later value to the wrong line, so each CR and LF is written as a blank.
QString OneLine(QString value);
