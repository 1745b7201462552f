// The front end and the icon compiled into the program, generated at build
// time from web/dist and config/icons by generator/make_assets.cpp.
//
// window_asset_table: the compressed table the window serves its pages from.
// web_assets: the same files uncompressed, for the local web server.
// app_icon_images: the application icon as square PNG images, smallest first.
// All data is read-only and lives as long as the program; any thread.
#pragma once

#include <span>
#include <string_view>

#include "assets/asset_table.hpp"

namespace tarnu::assets {

AssetTable window_asset_table();

// One file of the build output: its path relative to the output folder (no
// leading "/") and its bytes as the build wrote them.
struct WebAsset {
  std::string_view path;
  std::string_view bytes;
};

std::span<const WebAsset> web_assets();

struct IconImage {
  unsigned size;  // width and height in pixels
  std::string_view png;
};

std::span<const IconImage> app_icon_images();

}  // namespace tarnu::assets
