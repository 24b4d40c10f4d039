#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "util/output.hpp"

namespace kestrune::util {

// A spdlog sink that hands each formatted record to an OutputQueue, so logging never waits on
// the reader of the stream. With `color` the level is colored as spdlog's console sinks do.
class OutputSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  OutputSink(OutputQueue& queue, bool color) : queue_(queue), color_(color) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const std::string_view text(formatted.data(), formatted.size());
    const auto start = msg.color_range_start;
    const auto end = msg.color_range_end;
    if (!color_ || end <= start || end > text.size()) {
      queue_.push({text});
      return;
    }
    queue_.push({text.substr(0, start), level_color(msg.level), text.substr(start, end - start), "\033[m",
                 text.substr(end)});
  }

  // Flushing would mean waiting on the reader.
  void flush_() override {}

 private:
  static std::string_view level_color(spdlog::level::level_enum level) {
    // trace, debug, info, warn, err, critical, off: as spdlog's console sinks have them
    static constexpr std::array<std::string_view, 7> kColors = {
        "\033[37m",        "\033[36m",        "\033[32m", "\033[33m\033[1m",
        "\033[31m\033[1m", "\033[1m\033[41m", "\033[m"};
    const auto index = static_cast<std::size_t>(level);
    return index < kColors.size() ? kColors[index] : std::string_view{};
  }

  OutputQueue& queue_;
  const bool color_;
};

}  // namespace kestrune::util
