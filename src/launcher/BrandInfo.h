#pragma once

#include <QString>

// What one branding of the launcher was built with. Each executable links the
// definitions generated for its own branding; the window reads them at run
// time, the way a Windows build reads its version information.
namespace Tellwave {

struct VersionInfo
{
    QString comments; // the web address without its scheme
    QString companyName;
    QString productName;
    QString fileVersion;
    QString internalName;
    QString originalFilename;
};

VersionInfo BrandVersion();

enum class WindowLayout {
    Partner, // the partner's banner fills the window
    Sponsor, // the thank-you text beside a pale band, and the sponsor's logo
};

WindowLayout BrandLayout();

// Pictures compiled into each branding; a branding carries only the ones its
// layout shows.
inline constexpr char BackgroundPicture[] = ":/tellwave/background.png";
inline constexpr char LogoPicture[] = ":/tellwave/logo.png";
inline constexpr char IconPicture[] = ":/tellwave/icon.png";

} // namespace Tellwave
