/*
 * push and pushFailure queue responses. get logs each request and replays the front of the queue,
 * keeping the last entry so that it repeats. reset clears both the queue and the log.
 */
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "net/IHttpClient.h"

namespace vlx::test {

// Answers each GET with the next scripted response (the last one repeats) and
// records the requests.
class ScriptedHttpClient : public IHttpClient {
public:
    void push(long status, std::string body) {
        std::lock_guard lock(mutex_);
        HttpResponse r;
        r.completed = true;
        r.status = status;
        r.body = std::move(body);
        script_.push_back(std::move(r));
    }
    void pushFailure(std::string error) {
        std::lock_guard lock(mutex_);
        HttpResponse r;
        // A failure sets only the error, and the other fields keep HttpResponse's defaults.
        r.error = std::move(error);
        script_.push_back(std::move(r));
    }
    HttpResponse get(const HttpRequest& request) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // With nothing scripted, the request is still logged and the answer is a non-completed
        // response carrying an error.
        if (script_.empty()) return HttpResponse{false, 0, {}, {}, {}, "no scripted response"};
        HttpResponse r = script_.front();
        // Popping only while more than one entry remains makes the last response answer every
        // later get: push(200,a) then push(500,b) yields a, b, b, …
        if (script_.size() > 1) script_.pop_front();
        return r;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        script_.clear();
        requests_.clear();
    }
    size_t requestCount() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<HttpResponse> script_;
    std::vector<HttpRequest> requests_;
};

}  // namespace vlx::test
