#include "http/head.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "http/syntax.h"

namespace kv::http {

namespace {

constexpr Error kInvalid = Error::HttpHeadersInvalid;
constexpr size_t kNowhere = std::string_view::npos;

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenByte);
}

bool equalsIgnoringCase(std::string_view text, std::string_view lower_case) {
  return std::equal(text.begin(), text.end(), lower_case.begin(), lower_case.end(),
                    [](char a, char b) { return toLower(a) == b; });
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Takes the next whole line off `rest`, without its LF and the CR before it.
std::optional<std::string_view> takeLine(std::string_view& rest) {
  const size_t lf = rest.find('\n');
  if (lf == kNowhere) return std::nullopt;
  std::string_view line = rest.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  rest.remove_prefix(lf + 1);
  return line;
}

// The first line that is not empty; empty when there is none yet.
std::string_view takeRequestLine(std::string_view& rest) {
  while (const auto line = takeLine(rest))
    if (!line->empty()) return *line;
  return {};
}

Result<Request> parseRequestLine(std::string_view line) {
  const size_t first_blank = line.find(' ');
  const size_t last_blank = line.rfind(' ');
  // The line is logged raw, so a control byte would reach the operator's terminal.
  if (first_blank == last_blank || std::any_of(line.begin(), line.end(), isControl))
    return fail(kInvalid);

  Request request;
  request.method = line.substr(0, first_blank);
  request.target = line.substr(first_blank + 1, last_blank - first_blank - 1);
  const std::string_view version = line.substr(last_blank + 1);
  if (!isToken(request.method) || (version != "HTTP/1.1" && version != "HTTP/1.0"))
    return fail(kInvalid);
  request.version = version == "HTTP/1.1" ? Version::http11 : Version::http10;
  return request;
}

// The header fields that the server acts on.
struct Fields {
  std::optional<std::string_view> connection;         // the last one
  std::optional<std::string_view> transfer_encoding;  // the last one
  std::optional<uint64_t> content_length;
  Expectation expectation = Expectation::none;
};

Result<uint64_t> parseContentLength(std::string_view value) {
  uint64_t length = 0;
  const char* const end = value.data() + value.size();
  const auto [stopped_at, error] = std::from_chars(value.data(), end, length);
  if (error != std::errc() || stopped_at != end) return fail(kInvalid);
  return length;
}

Result<void> addField(std::string_view line, Fields& fields) {
  const size_t colon = line.find(':');
  if (colon == kNowhere) return fail(kInvalid);
  // The token test also refuses a blank before the colon and a folded line
  // (RFC 9112 sections 5.1 and 5.2).
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trimBlanks(line.substr(colon + 1));
  if (!isToken(name) || !std::all_of(value.begin(), value.end(), isValueByte))
    return fail(kInvalid);

  if (equalsIgnoringCase(name, "connection")) {
    fields.connection = value;
  } else if (equalsIgnoringCase(name, "transfer-encoding")) {
    fields.transfer_encoding = value;
  } else if (equalsIgnoringCase(name, "content-length")) {
    const uint64_t length = TRY(parseContentLength(value));
    if (fields.content_length.value_or(length) != length) return fail(kInvalid);
    fields.content_length = length;
  } else if (equalsIgnoringCase(name, "expect") && fields.expectation != Expectation::other) {
    fields.expectation = value == "100-continue" ? Expectation::continue_100 : Expectation::other;
  }
  return {};
}

Result<Fields> parseFields(std::string_view lines) {
  Fields fields;
  while (const auto line = takeLine(lines)) {
    if (line->empty()) return fields;
    TRY(addField(*line, fields));
  }
  return fail(kInvalid);
}

// A request whose length cannot be told for sure is refused, since that is how
// requests are smuggled past a proxy (RFC 9112 section 6.3).
Result<BodyFraming> framingOf(const Fields& fields, Version version) {
  if (!fields.transfer_encoding)
    return fields.content_length ? BodyFraming::content_length : BodyFraming::none;
  std::string_view final_coding = *fields.transfer_encoding;
  if (const size_t comma = final_coding.rfind(','); comma != kNowhere)
    final_coding.remove_prefix(comma + 1);
  const bool chunked = equalsIgnoringCase(trimBlanks(final_coding), "chunked");
  if (!chunked || version == Version::http10 || fields.content_length) return fail(kInvalid);
  return BodyFraming::chunked;
}

}  // namespace

size_t headLength(std::string_view received) {
  std::string_view rest = received;
  takeRequestLine(rest);
  while (const auto line = takeLine(rest))
    if (line->empty()) return received.size() - rest.size();
  return 0;
}

Result<Request> parseHead(std::string_view head) {
  Request request = TRY(parseRequestLine(takeRequestLine(head)));
  const Fields fields = TRY(parseFields(head));
  request.framing = TRY(framingOf(fields, request.version));
  request.content_length = fields.content_length.value_or(0);
  request.expectation = fields.expectation;
  request.keep_alive = fields.connection ? !equalsIgnoringCase(*fields.connection, "close")
                                         : request.version == Version::http11;
  return request;
}

}  // namespace kv::http
