#pragma once
// The peer transfer's datagrams and the sizes, port and waits around them.
//
// Each datagram is one message: a two-letter code and its bytes, nothing around them.
// Names travel as Big5 bytes.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace peer {

inline constexpr std::size_t kBlockBytes = 1024;
// Larger datagrams come from no sender of this protocol and are dropped whole.
inline constexpr std::size_t kReceiveBufferBytes = 1034;
inline constexpr std::int64_t kLargestOffer = 2147483647;
inline constexpr std::uint16_t kDefaultPort = 80;

inline constexpr std::chrono::seconds kProbeWait{3};
inline constexpr std::chrono::seconds kOfferWait{30};
inline constexpr std::chrono::seconds kBlockWait{10};
inline constexpr std::chrono::seconds kCloseWait{10};
// A receive that hears nothing from its sender for this long has failed: the sender is gone.
inline constexpr std::chrono::seconds kReceiveSilenceLimit{30};

// Suggested in the save dialog when the offer names no usable file.
inline constexpr std::string_view kNeutralName = "received_file";

inline const std::string kAck = "AK";
inline const std::string kRefuse = "NK";

std::string ProbeDatagram(const std::string& userId);
// The size right-aligned in ten columns ("%10d"), then the name.
std::string OfferDatagram(std::int32_t size, const std::string& name);
std::string BlockDatagram(std::string_view bytes);
std::string CloseDatagram(const std::string& name);

// The size field read as a decimal number after trimming bytes below 33 at both ends;
// anything that is not a number of 32 bits gives 0.
std::int32_t ParseSizeField(std::string_view field);

// The part after the last "/" or "\".
std::string FileNamePart(std::string_view path);

// The name to suggest for saving an offered name: never a path, never "", "." or "..".
std::string SafeSaveName(std::string_view offeredName);

struct OfferFields {
  std::int32_t size = 0;
  std::string name;  // file-name part of bytes 12 on, Big5, may be empty
};
OfferFields ParseOffer(std::string_view datagram);

}  // namespace peer
