#pragma once
// What the peer transfer shows: titles, dialog texts and progress, all UTF-8.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace peer {

inline constexpr std::string_view kNoMemberText = "請先選擇一位會員傳送檔案";
inline constexpr std::string_view kOpenDialogTitle = "請選擇傳送的檔案";
inline constexpr std::string_view kSaveDialogTitle =
    "請選擇接收檔案存檔位置,若不想接收此檔案請按取消";
inline constexpr std::string_view kTitleProbing = "尋找對方!";
inline constexpr std::string_view kTitleOffering = "傳送檔案:";
inline constexpr std::string_view kTitleSent = "傳送完成!";
inline constexpr std::string_view kTitleSendFailed = "傳送失敗!";
inline constexpr std::string_view kTitleReady = "準備接收!";
inline constexpr std::string_view kTitleReceiving = "接收檔案:";
inline constexpr std::string_view kTitleReceived = "接收完成!";
inline constexpr std::string_view kTitleReceiveFailed = "接收失敗!";
// A file being received is written under its chosen name and this suffix; it takes the
// chosen name only once the sender's close arrives with every byte.
inline constexpr std::string_view kPartSuffix = ".part";
inline constexpr std::string_view kTooLargeText = "檔案太大,無法傳送:最多 2147483647 bytes";

// The last block's rate in units of 1024 bytes a second; a zero time counts as 0.00001 s.
double BlockRate(std::size_t blockBytes, double seconds);

// 傳送資料:2048/5000bytes 40% 傳送速率:12.5K/Sec; none when the size is not positive.
std::optional<std::string> SendProgressText(std::int32_t sent, std::int32_t size, double rate);

// 接收資料:2048/5000bytes 40%; none while the total is 0.
std::optional<std::string> ReceiveProgressText(std::int32_t received, std::int32_t total);

// The message-list line of a receive that ended short: where its bytes were kept.
std::string CutShortText(const std::string& partPath, std::int32_t received, std::int32_t total);

// One block's progress. Its text is made only when it is shown: a busy transfer moves
// thousands of blocks a second and shows a few of them.
struct Progress {
  bool sending = false;
  std::int32_t done = 0;
  std::int32_t total = 0;
  double rate = 0;  // the last block's K/Sec; sending only
};
// SendProgressText or ReceiveProgressText for `p`.
std::optional<std::string> ProgressText(const Progress& p);

}  // namespace peer
