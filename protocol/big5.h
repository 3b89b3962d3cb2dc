#pragma once
// Code page 950 (Big5) at the UI edge. Everything on the wire, in the settings file and
// in transcripts stays Big5 bytes; only showing and typing convert.

#include <string>
#include <string_view>

// Bytes that are not valid Big5 become U+FFFD; never fails.
std::string Big5ToUtf8(std::string_view big5);

// Characters that Big5 cannot hold become "?"; invalid UTF-8 bytes too.
std::string Utf8ToBig5(std::string_view utf8);
