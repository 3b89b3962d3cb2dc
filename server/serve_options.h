#pragma once
// What `serve` is told: the listeners, the limits, the database, the bus.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "server/http_front.h"
#include "server/log.h"
#include "server/rules.h"

struct ServeOptions {
  std::string bind = "127.0.0.1";
  unsigned short port = 1024;
  std::string minVersion = "1.8";
  std::string newest;  // the version offered to old clients; the minimum when empty
  std::string db = "natterly.db";
  std::size_t maxConnections = 1000;
  std::size_t maxBacklog = 4u << 20;  // bytes waiting for one client before it is dropped
  std::size_t maxMessage = 1u << 20;  // bytes of one message from a client
  // Connections that have not logged in: closed after the deadline, at most this many per
  // address, and never in the share of maxConnections kept for members who have.
  std::chrono::seconds loginDeadline{10};
  std::size_t maxUnauthenticatedPerAddress = 8;
  std::size_t reserveForMembers = 100;
  // Failed logins in a row before each attempt must wait, and the longest wait.
  int throttleAfter = 5;
  std::chrono::seconds throttleMax{60};
  // Password checks waiting or running, in all and from one address; more are refused at once.
  // A crowd behind one address (a campus's NAT) logs in at once.
  std::size_t passwordQueue = 1000;
  std::size_t loginQueuePerAddress = 500;
  RoomLimits roomLimits;  // rooms in all, and rooms one member may create
  // Database calls waiting or running; more are refused. A connection waits for its call
  // before it is read again, so this is met only when the database falls behind.
  std::size_t storeQueue = 4096;
  LogLevel logLevel = LogLevel::Info;
  // TLS on a second port, when a certificate and its key are given (PEM files).
  unsigned short tlsPort = 0;
  std::string tlsCert;
  std::string tlsKey;
  // The sign-up page and the downloads on an HTTP port of their own; none unless asked for.
  bool http = false;
  HttpOptions httpOptions;
  // Connections from these addresses (a load balancer's) begin with a PROXY protocol line
  // naming the client's own address.
  std::vector<std::string> trustedProxies;
  // One server of several sharing the database: the bus they talk on (nats://HOST:PORT)
  // and this one's name among them (HOST:PORT of its listener when empty).
  std::string bus;
  std::string busCredentials;  // read from a file: "USER:PASSWORD" or a token
  std::string node;
};
