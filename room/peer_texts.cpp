/*
 * Formats the transfer's progress and cut-short texts. ProgressText picks the send or receive form
 * when a Progress is shown. Percentages are computed in 64 bits, so done times 100 cannot overflow
 * int32.
 */
#include "room/peer_texts.h"

#include <charconv>

namespace peer {

double BlockRate(std::size_t blockBytes, double seconds) {
  // Negative times are clamped as well as zero, which keeps the divisor positive.
  if (seconds <= 0) seconds = 0.00001;
  // For example, 1024 bytes in 0.08 s gives 1024 / (0.08 × 1024) = 12.5.
  return static_cast<double>(blockBytes) / (seconds * 1024.0);
}

std::optional<std::string> SendProgressText(std::int32_t sent, std::int32_t size, double rate) {
  if (size <= 0) return std::nullopt;
  // Integer division truncates, so 2048 × 100 / 5000 gives 40.
  const std::int64_t percent = static_cast<std::int64_t>(sent) * 100 / size;
  // to_chars, not printf: the decimal point must not follow the user's locale.
  char r[64];
  // One fixed decimal turns 12.5 into "12.5". A conversion that does not fit the buffer yields no
  // text.
  auto [end, ec] = std::to_chars(r, r + sizeof r, rate, std::chars_format::fixed, 1);
  if (ec != std::errc()) return std::nullopt;
  return "傳送資料:" + std::to_string(sent) + "/" + std::to_string(size) + "bytes " +
         std::to_string(percent) + "% 傳送速率:" + std::string(r, end) + "K/Sec";
}

std::optional<std::string> ReceiveProgressText(std::int32_t received, std::int32_t total) {
  // Only a zero total is refused here, whereas the send form also refuses negative sizes.
  if (total == 0) return std::nullopt;
  const std::int64_t percent = static_cast<std::int64_t>(received) * 100 / total;
  return "接收資料:" + std::to_string(received) + "/" + std::to_string(total) + "bytes " +
         std::to_string(percent) + "%";
}

std::string CutShortText(const std::string& partPath, std::int32_t received, std::int32_t total) {
  return "接收失敗!檔案沒有收完(收到 " + std::to_string(received) + "/" + std::to_string(total) +
         " bytes),已收到的部分保存在 " + partPath;
}

std::optional<std::string> ProgressText(const Progress& p) {
  return p.sending ? SendProgressText(p.done, p.total, p.rate)
                   : ReceiveProgressText(p.done, p.total);
}

}  // namespace peer
