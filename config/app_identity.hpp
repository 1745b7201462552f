// The application's identity and packaging constants, fixed at build time.
//
// Everything here is data that the application context (src/desktop)
// copies into its records; nothing reads a configuration file at run time.
// The icons these paths name are drawn by icons/draw_icons.py. The
// development page address is kept as data only: no mode of the program
// loads it.
#pragma once

#include <array>
#include <string_view>

namespace tarnu::config {

inline constexpr std::string_view kProductName = "Varnello";
inline constexpr std::string_view kVersion = "0.9.3";
// Reverse-domain identifier; it also names the data directory.
inline constexpr std::string_view kIdentifier = "org.pexoni.tarnu";
inline constexpr std::string_view kPackageName = "oskel-tarnu";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowPage = "index.html";
inline constexpr std::string_view kMainWindowTitle = "Tolvane Varnello";
inline constexpr double kMainWindowWidth = 1440;
inline constexpr double kMainWindowHeight = 900;
inline constexpr double kMainWindowMinWidth = 940;
inline constexpr double kMainWindowMinHeight = 650;

inline constexpr std::string_view kDevelopmentPageAddress = "http://127.0.0.1:1420/";
// The built front end, relative to this folder.
inline constexpr std::string_view kFrontendDirectory = "../web/dist";

inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
inline constexpr std::array<std::string_view, 1> kExternalPrograms = {"binaries/oskel_tarnu_native_host"};

// The executable's icon group: square PNG images of these sizes, in this
// order, embedded from icons/ (the 256-pixel one is 128x128@2x.png).
inline constexpr std::array<unsigned, 6> kIconSizes = {16, 24, 32, 48, 64, 256};

}  // namespace tarnu::config
