#include "app/shell/QtMainQueue.h"

#include <QCoreApplication>
#include <QThread>

namespace vlx {

void QtMainQueue::post(std::function<void()> work) {
    // Held while posting, so the application cannot go away between the look-up and the post.
    std::lock_guard lock(mutex_);
    QCoreApplication* app = QCoreApplication::instance();
    if (closed_ || !app) return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

bool QtMainQueue::isMainThread() const {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void QtMainQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

}  // namespace vlx
