#pragma once
// The server runs on Boost.Asio, whose io_context the web front's HTTP (Boost.Beast) shares.
// The code names it asio::, with the error code type that standalone Asio gave it.

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/system/error_code.hpp>

namespace asio {
using namespace boost::asio;  // NOLINT(google-build-using-namespace): one name for one library
using error_code = boost::system::error_code;
}  // namespace asio
