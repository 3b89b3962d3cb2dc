#pragma once
// Why the server ends a member's connection: the optional field after "DI". A client that
// knows nothing of it reads only the code and closes, as it always did.

// The server is stopping (SIGINT, SIGTERM): the member may come back once it is up again.
inline constexpr char kDisconnectShutdown[] = "SHUTDOWN";
// A newer login of the same member took over, here or on another server: coming back would
// only throw that one out in turn.
inline constexpr char kDisconnectElsewhere[] = "ELSEWHERE";
