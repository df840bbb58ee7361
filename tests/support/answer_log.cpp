/*
 * Hands out channels that all write to one Shared log under its mutex. Answering a channel appends
 * an Answer. Destroying an unanswered channel appends its call id to unanswered instead. Each
 * change notifies changed, so wait_settled wakes as soon as answers plus unanswered reach the
 * count it waits for.
 */
#include "tests/support/answer_log.hpp"

#include <utility>

namespace test_support {

class AnswerLog::Channel final : public platform::AnswerChannel {
  public:
    Channel(std::shared_ptr<Shared> shared, std::string call)
        : shared_(std::move(shared)), call_(std::move(call)) {}
    ~Channel() override {
        // A channel that was resolved or rejected is already in the log, so destroying it adds
        // nothing.
        if (answered_) return;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->unanswered.push_back(call_);
        }
        // Notifying after the lock is released lets a woken waiter take the mutex at once.
        shared_->changed.notify_all();
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    void resolve(platform::Json value) override { record(true, std::move(value)); }
    void reject(platform::Json value) override { record(false, std::move(value)); }

  private:
    void record(bool resolved, platform::Json value) {
        // This flag only keeps the destructor from reporting the call as unanswered.
        answered_ = true;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->answers.push_back({call_, resolved, std::move(value)});
        }
        shared_->changed.notify_all();
    }

    std::shared_ptr<Shared> shared_;
    std::string call_;
    bool answered_ = false;
};

AnswerLog::AnswerLog() : shared_(std::make_shared<Shared>()) {}

std::unique_ptr<platform::AnswerChannel> AnswerLog::channel(std::string call_id) const {
    return std::make_unique<Channel>(shared_, std::move(call_id));
}

std::vector<AnswerLog::Answer> AnswerLog::answers() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->answers;
}

std::vector<std::string> AnswerLog::unanswered() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->unanswered;
}

bool AnswerLog::wait_settled(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(shared_->mutex);
    // The predicate is checked on every wake-up, so a count of 0 or one already reached returns
    // true at once.
    return shared_->changed.wait_for(lock, timeout, [&] {
        return shared_->answers.size() + shared_->unanswered.size() >= count;
    });
}

}  // namespace test_support
