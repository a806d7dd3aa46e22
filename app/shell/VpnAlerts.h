#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/model/VantrelViewModel.h"
#include "app/state/Cancellable.h"
#include "core/ILocalizer.h"

namespace vlx {

// The questions about an active VPN: shown when the view model asks for them, one of each
// kind at a time, over the settings window when it is open; the answer goes back to the
// view model.
class VpnAlerts : public QObject {
    Q_OBJECT
public:
    VpnAlerts(std::shared_ptr<VantrelViewModel> viewModel, std::shared_ptr<ILocalizer> texts,
              std::function<QWidget*()> parentWindow);
    ~VpnAlerts() override;

    // The alert on screen, if any.
    QMessageBox* shown() const { return alert_; }

private:
    void showWarning();
    void showInfo();
    std::unique_ptr<QMessageBox> makeAlert(QMessageBox::Icon icon, const std::string& messageKey) const;
    // Raises the alert of that kind when one is on screen; false when none is.
    bool bringForward(QMessageBox::Icon icon);
    QString localized(const std::string& key) const;

    std::shared_ptr<VantrelViewModel> viewModel_;
    std::shared_ptr<ILocalizer> texts_;
    std::function<QWidget*()> parentWindow_;
    std::vector<Cancellable> subscriptions_;
    QPointer<QMessageBox> alert_;
};

}  // namespace vlx
