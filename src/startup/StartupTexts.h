#pragma once

#include <QString>
#include <QStringList>

// The texts of the splash and the agreement/about window. Each is a plain
// function of its inputs so that it can be checked without a window.

// "Version 2.5": major and minor only (the splash).
QString SplashVersionText(int major, int minor);
// "Version 2.5.7" (the about window).
QString FullVersionText(int major, int minor, int revision);

// "Copyright © 2026 " + company name; the about window shows it as a link to the partner site.
QString CopyrightLine(const QString &companyName);
// The line under the title that names the licence terms.
QString TermsLine();
// The copyright-law warning.
QString WarningText();
// "All Rights Reserved".
QString RightsReservedText();

// The six agreement paragraphs, "XXX" standing where the company name goes.
QStringList AgreementParagraphs();
// The paragraphs joined by CR LF CR LF, with every "XXX" of that text replaced
// once by the company name (a name that holds "XXX" itself is not replaced again).
QString AgreementText(const QString &companyName);

// The message shown when "Continue" is pressed with "Decline" selected.
QString DeclineMessage();
// The message shown when no system information tool can be started.
QString SysInfoUnavailableMessage();
