// The server's answers byte for byte, written out apart from the code that
// sends them, and requests that several tests and benchmarks need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::testing {

// Kept in three parts so that the answer to HEAD, the full answer and the closing one come from
// the same text. closing() puts its field in front because `fields` ends with the empty line:
// anything added behind that would be read as body.
struct Answer {
  std::string status_line;
  std::string fields;  // with the empty line
  std::string body;

  std::string head() const { return status_line + fields; }
  std::string whole() const { return head() + body; }
  // The same answer when it announces the close.
  Answer closing() const { return {status_line, "connection: close\r\n" + fields, body}; }
};

// The length counts every byte, including the blank after the comma in the "object" line, so a
// change to the body has to change 394 too.
inline const Answer kChat{
    "HTTP/1.1 200 OK\r\n", "content-length: 394\r\ncontent-type: application/json\r\n\r\n",
    "{\n"
    "  \"id\": \"chatcmpl-123\",\n"
    "  \"object\": \"chat.completion\", \n"
    "  \"created\": 1677652288,\n"
    "  \"model\": \"korvane-v3\",\n"
    "  \"choices\": [{\n"
    "    \"index\": 0,\n"
    "    \"message\": {\n"
    "      \"role\": \"assistant\",\n"
    "      \"content\": \"Hello! This is a placeholder response from Korvane V3.\"\n"
    "    },\n"
    "    \"finish_reason\": \"stop\"\n"
    "  }],\n"
    "  \"usage\": {\n"
    "    \"prompt_tokens\": 10,\n"
    "    \"completion_tokens\": 15,\n"
    "    \"total_tokens\": 25\n"
    "  }\n"
    "}"};
inline const Answer kModels{"HTTP/1.1 200 OK\r\n",
                            "content-length: 141\r\ncontent-type: application/json\r\n\r\n",
                            "{\n"
                            "  \"object\": \"list\",\n"
                            "  \"data\": [{\n"
                            "    \"id\": \"korvane-v3\",\n"
                            "    \"object\": \"model\",\n"
                            "    \"created\": 1677652288,\n"
                            "    \"owned_by\": \"korvane\"\n"
                            "  }]\n"
                            "}"};
// The timestamp is a fixed number and not the current time, which is what lets tests compare the
// answer byte for byte.
inline const Answer kHealth{
    "HTTP/1.1 200 OK\r\n", "content-length: 74\r\ncontent-type: application/json\r\n\r\n",
    "{\n  \"status\": \"healthy\",\n  \"timestamp\": 1677652288,\n  \"version\": \"0.1.0\"\n}"};
// Plain text without a content-type, unlike the JSON answers.
inline const Answer kCompletions{"HTTP/1.1 501 Not Implemented\r\n", "content-length: 36\r\n\r\n",
                                 "Text completions not yet implemented"};
inline const Answer kWebSocket{"HTTP/1.1 501 Not Implemented\r\n", "content-length: 29\r\n\r\n",
                               "WebSocket not yet implemented"};
inline const Answer kNotFound{"HTTP/1.1 404 Not Found\r\n",
                              "content-length: 21\r\ncontent-type: application/json\r\n\r\n",
                              "{\"error\":\"Not Found\"}"};

inline const std::string kInterim = "HTTP/1.1 100 Continue\r\n\r\n";
// Already announces the close, so tests use it as it stands and not through closing().
inline const std::string kRefusal =
    "HTTP/1.1 417 Expectation Failed\r\nconnection: close\r\ncontent-length: 0\r\n\r\n";

// An HTTP/1.1 head; each of the `fields` ends with its CRLF.
inline std::string request(const std::string& method_and_target, const std::string& fields = "") {
  // Without fields the empty line follows Host directly, so request("GET /health") is 36 bytes
  // long.
  return method_and_target + " HTTP/1.1\r\nHost: test\r\n" + fields + "\r\n";
}

// A head for /health of exactly `size` bytes.
inline std::string paddedHead(size_t size) {
  // With an empty pad the head is 45 bytes, so paddedHead(4096) adds 4051 letters. `size` must be
  // at least 45: below that the unsigned subtraction wraps round to a huge length.
  const size_t padding = size - request("GET /health", "X-Pad: \r\n").size();
  return request("GET /health", "X-Pad: " + std::string(padding, 'p') + "\r\n");
}

}  // namespace kv::testing
