#pragma once
// Answer channels that keep what they were given, for checking a call's answer.

#include "platform/ipc/page_call.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

// Collects the answers given through its channels. Copies share one log.
class AnswerLog {
  public:
    struct Answer {
        std::string call;
        bool resolved = false;
        platform::Json value;
    };

    AnswerLog();
    std::unique_ptr<platform::AnswerChannel> channel(std::string call_id) const;

    std::vector<Answer> answers() const;
    // Channels destroyed without an answer.
    std::vector<std::string> unanswered() const;
    // Waits until this many channels are settled (answered or destroyed); false on timeout.
    bool wait_settled(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<Answer> answers;
        std::vector<std::string> unanswered;
    };
    class Channel;
    std::shared_ptr<Shared> shared_;
};

}  // namespace test_support
