#include "proxy/EventLoop.h"

#include "proxy/ProxyHandler.h"

namespace vlx {

EventLoop::EventLoop(const ConnectionSettings& settings) : settings_(settings), work_(context_.get_executor()) {}

EventLoop::~EventLoop() {
    if (thread_.joinable()) shutdown();
}

void EventLoop::run() {
    thread_ = std::thread([this] {
        // A handler that throws costs its own connection, never the loop.
        for (;;) {
            try {
                context_.run();
                return;
            } catch (const std::exception& e) {
                settings_.logger->logMessage(std::string("local server handler error: ") + e.what());
            }
        }
    });
}

void EventLoop::adopt(platform::FileDescriptor client) {
    asio::post(context_, [this, client = std::move(client)]() mutable { serve(std::move(client)); });
}

void EventLoop::serve(platform::FileDescriptor client) {
    if (stopping_) return;
    asio::ip::tcp::socket socket(context_);
    std::error_code ec;
    socket.assign(asio::ip::tcp::v4(), client.get(), ec);
    if (ec) return;
    client.release();
    std::make_shared<ProxyHandler>(*this, std::move(socket))->start();
}

void EventLoop::shutdown() {
    asio::post(context_, [this] {
        stopping_ = true;
        while (first_) first_->close();
        work_.reset();
    });
    if (thread_.joinable()) thread_.join();
}

void EventLoop::add(ProxyHandler& handler) {
    handler.nextInLoop_ = first_;
    handler.previousInLoop_ = nullptr;
    if (first_) first_->previousInLoop_ = &handler;
    first_ = &handler;
}

void EventLoop::remove(ProxyHandler& handler) {
    if (handler.previousInLoop_) {
        handler.previousInLoop_->nextInLoop_ = handler.nextInLoop_;
    } else if (first_ == &handler) {
        first_ = handler.nextInLoop_;
    }
    if (handler.nextInLoop_) handler.nextInLoop_->previousInLoop_ = handler.previousInLoop_;
    handler.nextInLoop_ = handler.previousInLoop_ = nullptr;
}

} // namespace vlx
