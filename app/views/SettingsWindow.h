#pragma once

#include <memory>

#include <QWidget>

#include "app/assets/AssetCatalog.h"
#include "app/model/VantrelViewModel.h"
#include "app/views/DragToMove.h"
#include "app/views/LogSharingMenu.h"
#include "app/views/SettingsView.h"

namespace vlx {

// The window that hosts the settings panel: titled "vantrel Settings" with the settings
// icon, dark, not resizable, centred on the screen (unless its owner places it before
// showing it) and movable by its background; Esc closes an open help text, else the
// window. Where the screen is too small for the panel, the panel scrolls.
// It does not delete itself when closed; its owner replaces it with a new one.
class SettingsWindow : public QWidget {
public:
    SettingsWindow(std::shared_ptr<VantrelViewModel> viewModel, const AssetCatalog& assets,
                   LogSharingMenu::Services sharing = LogSharingMenu::desktopServices());

    SettingsView* view() const { return view_; }
    // Shows the window, raises it above the others and gives it the keyboard.
    void bringToFront();
    // What moves the window by its background.
    DragToMove* mover() const { return mover_; }

private:
    SettingsView* view_;  // owned by this window
    DragToMove* mover_;   // owned by this window
};

}  // namespace vlx
