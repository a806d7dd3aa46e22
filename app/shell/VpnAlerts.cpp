/*
 * Shows the view model's VPN warning and info questions as message boxes that do not block, and
 * sends each answer back to the view model. Both flags are subscribed, and subscribing delivers
 * the current value at once, so a question already pending at construction is shown immediately.
 * One guarded pointer tracks the latest alert of either kind. A repeat request of the same kind
 * raises that box instead of opening another. The pointer clears itself when the box deletes
 * itself on close.
 */
#include "app/shell/VpnAlerts.h"

#include <QPushButton>

#include "app/shell/ShownWithoutWaiting.h"

namespace vlx {

VpnAlerts::VpnAlerts(std::shared_ptr<VantrelViewModel> viewModel, std::shared_ptr<ILocalizer> texts,
                     std::function<QWidget*()> parentWindow)
    : viewModel_(std::move(viewModel)), texts_(std::move(texts)), parentWindow_(std::move(parentWindow)) {
    subscriptions_.push_back(viewModel_->showVpnWarningDialog.subscribe([this](const bool& show) {
        if (show) showWarning();
    }));
    subscriptions_.push_back(viewModel_->showVpnInfoDialog.subscribe([this](const bool& show) {
        if (show) showInfo();
    }));
}

VpnAlerts::~VpnAlerts() {
    // Subscriptions are cancelled first, so no flag change can open a new alert during teardown.
    subscriptions_.clear();
    // An alert still open belongs to no window that Qt would delete on the way out.
    delete alert_.data();
}

QString VpnAlerts::localized(const std::string& key) const {
    return QString::fromStdString(texts_->getLocalizedString(key));
}

std::unique_ptr<QMessageBox> VpnAlerts::makeAlert(QMessageBox::Icon icon, const std::string& messageKey) const {
    auto alert = std::make_unique<QMessageBox>(icon, QStringLiteral("vantrel"), localized("VpnWarningTitle"),
                                               QMessageBox::NoButton, parentWindow_());
    alert->setInformativeText(localized(messageKey));
    // The log keeps what the user was asked, as it keeps every notification.
    viewModel_->logger()->logMessage("Shown: " + alert->text().toStdString() + ": " +
                                     alert->informativeText().toStdString());
    return alert;
}

bool VpnAlerts::bringForward(QMessageBox::Icon icon) {
    // The kind is told apart by icon, so a warning request never reuses an open info box.
    if (!alert_ || !alert_->isVisible() || alert_->icon() != icon) return false;
    alert_->raise();
    alert_->activateWindow();
    return true;
}

void VpnAlerts::showWarning() {
    // A second Connect while the question is open asks nothing new: one answer, one connect.
    if (bringForward(QMessageBox::Warning)) return;
    auto alert = makeAlert(QMessageBox::Warning, "VpnWarningMessage");
    QPushButton* yes = alert->addButton(localized("Yes"), QMessageBox::AcceptRole);
    QPushButton* cancel = alert->addButton(localized("Cancel"), QMessageBox::RejectRole);
    alert->setDefaultButton(yes);
    alert->setEscapeButton(cancel);
    QPointer<QMessageBox> box(alert.get());
    connect(alert.get(), &QMessageBox::finished, this, [this, box, yes] {
        // Any ending other than Yes cancels, including the Escape button.
        if (box && box->clickedButton() == yes) {
            viewModel_->confirmVpnWarning();
        } else {
            viewModel_->cancelVpnWarning();
        }
    });
    alert_ = showWithoutWaiting(std::move(alert));
}

void VpnAlerts::showInfo() {
    if (bringForward(QMessageBox::Information)) return;
    auto alert = makeAlert(QMessageBox::Information, "VpnInfoMessage");
    alert->addButton(localized("OK"), QMessageBox::AcceptRole);
    // The box has only one button, so any way of closing it dismisses the info.
    connect(alert.get(), &QMessageBox::finished, this, [this] { viewModel_->dismissVpnInfo(); });
    alert_ = showWithoutWaiting(std::move(alert));
}

}  // namespace vlx
