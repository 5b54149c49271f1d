#include "startup/StartupTexts.h"

QString SplashVersionText(int major, int minor) { return QStringLiteral("Version %1.%2").arg(major).arg(minor); }

QString FullVersionText(int major, int minor, int revision)
{
    return QStringLiteral("Version %1.%2.%3").arg(major).arg(minor).arg(revision);
}

QString CopyrightLine(const QString &companyName) { return QStringLiteral("Copyright \u00A9 2026 ") + companyName; }

QString TermsLine()
{
    return QStringLiteral("This product is licensed to you under the terms of its "
                          "End User License Agreement.");
}

QString WarningText()
{
    // The program is MIT-licensed: the warning asks for the notice to travel
    // with every copy, never forbids copying.
    return QStringLiteral("Warning: this program is protected by copyright law and international "
                          "treaties. It is distributed under the MIT License, whose notice goes with "
                          "every copy.");
}

QString RightsReservedText() { return QStringLiteral("All Rights Reserved"); }

QStringList AgreementParagraphs()
{
    return {
        QStringLiteral("All users of the XXX site or software must accept the contents of this "
                       "End License User Agreement (EULA)."),
        QStringLiteral("The XXX software and all files, data and other material that come with it "
                       "are provided \"as is\", without warranty of any kind, express or implied, "
                       "including without limitation the implied warranties of merchantability, "
                       "fitness for a particular purpose and non-infringement. You use the "
                       "software at your own risk."),
        QStringLiteral("In no event shall the author, or the owners or representatives of XXX, be "
                       "liable for any claim, damages or other liability, whether direct, "
                       "indirect, incidental, special or consequential, including loss of data, "
                       "profits or business, arising from, out of or in connection with the "
                       "software or its use, even if advised of the possibility of such damages."),
        QStringLiteral("No warranty is given that the XXX software, service or technology is free "
                       "of errors or interruptions, or that it will meet your requirements. XXX, "
                       "its licensors and its product designers disclaim every further warranty, "
                       "whether express, implied or statutory."),
        QStringLiteral("This software is released under the MIT License: you may use, copy, change, "
                       "merge, publish and distribute it, and sell copies of it, provided that its "
                       "copyright notice and the licence's permission notice go with every copy or "
                       "substantial part of it."),
        QStringLiteral("This End License User Agreement can be changed at any time, with or "
                       "without notice."),
    };
}

QString AgreementText(const QString &companyName)
{
    QString text = AgreementParagraphs().join(QStringLiteral("\r\n\r\n"));
    // QString::replace scans the original text once, so the inserted name is never rescanned.
    text.replace(QStringLiteral("XXX"), companyName, Qt::CaseSensitive);
    return text;
}

QString DeclineMessage()
{
    return QStringLiteral("You must Read and Accept the terms of the\r\n"
                          "End User License Agreement to use this software.");
}

QString SysInfoUnavailableMessage() { return QStringLiteral("System Information Is Unavailable At This Time"); }
