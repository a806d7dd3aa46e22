/*
 * Names of the assets that AssetCatalog resolves: tray state images, connecting frames, settings
 * and application icons, and Colors.json keys. Each image name is looked up as "<name>.svg" or
 * "<name>.png".
 */
#pragma once

namespace vlx::AssetNames {

// Images of the bundle's Contents/Resources, looked up by these names.
inline constexpr const char* vlxIcon = "vlx.icon";
inline constexpr const char* vlxOk = "vlx.ok";
inline constexpr const char* vlxWarn = "vlx.warn";
inline constexpr const char* vlxExp = "vlx.exp";
// IconManager cycles these three frames in this order.
inline constexpr const char* vlxLoad1 = "vlx.load.1";
inline constexpr const char* vlxLoad2 = "vlx.load.2";
inline constexpr const char* vlxLoad3 = "vlx.load.3";
inline constexpr const char* settingsIcon = "settings.icon";
inline constexpr const char* appIcon = "AppIcon";

// Colours of Contents/Resources/Colors.json.
inline constexpr const char* windowsHeaderColor = "WindowsHeaderColor";
inline constexpr const char* windowsColors = "WindowsColors";
inline constexpr const char* windowsTextColor = "WindowsTextColor";

}  // namespace vlx::AssetNames
