#include "app/shell/QtMainQueue.h"

#include <QCoreApplication>
#include <QThread>

namespace vlx {

void QtMainQueue::post(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

bool QtMainQueue::isMainThread() const {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace vlx
