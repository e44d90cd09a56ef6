// wsxprobe: an extension agent of the tests. At its start it binds "/probe"
// for every host with "WSX_INSTALL", and it answers each request by its
// query, with every kind of reply an extension may give:
//
//   ok             a text page, "probe ok"
//   bin:N          a binary block of N bytes (wsxprobe_bytes(N, 3))
//   error:N        "WSX_ERROR" with row N
//   redirect:U     "WSX_REDIRECT" to U
//   location:U     a reply whose "Location" header names U
//   loop           a reply whose "Location" is the probe itself
//   file           "@" and a file of temp/ holding a header and
//                  wsxprobe_file_page, sent and deleted by the server
//   http           a reply with a full header of its own
//   multi          the parts wsxprobe_part(0..3): text, file, block, text
//   multihttp      two parts, the first with a full header of its own
//   echo           the request's fields, one a line (see wsxprobe.cpp)
//   restart, kill  "WSX_RESTART" / "WSX_KILL" with a page
//   install:P      binds P for every host, then a page
//   cancel:P       removes that binding, then a page
//   signon         "SIGNON" / "SIGNOFF" to the dynamic-DNS agent's thread
//   signoff        "main", then the page "ok", or "no agent" without it
//
// Anything else is answered with row 400 Bad request.
#pragma once

#include <cstddef>
#include <string>

// Declares the agent and creates its thread "main"; 0, also when it exists
// already, -1 when it cannot be declared.
int wsxprobe_init(void);

// size letters of a pattern that differs by seed, for comparing bodies.
std::string wsxprobe_bytes(size_t size, int seed);

// The body of the "file" reply, and the parts of the "multi" reply in order.
extern const char wsxprobe_file_page[];
std::string wsxprobe_part(int index);
