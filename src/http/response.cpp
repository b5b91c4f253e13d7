/*
 * Lays a response out as string views in wire order, each header line starting with its CRLF so
 * that optional ones can be left out. The views borrow the caller's body and headers and the
 * object's own digits, so all must outlive the write.
 */
#include "http/response.h"

#include "base/checked.h"

namespace kv::http {

namespace {

std::string_view standardPhrase(Status status) {
  switch (status) {
    case Status::ok:
      return "OK";
    case Status::not_found:
      return "Not Found";
    case Status::not_implemented:
      return "Not Implemented";
  }
  checked::stop("invalid status");
}

}  // namespace

Response::Response(const Request& request, std::string_view body, const RespondOptions& options,
                   bool closing)
    : status_(static_cast<uint16_t>(options.status)), length_(body.size()) {
  // Checked before the first add, which tests no bound: 25 headers give at most 8 + 4 * 25 = 108
  // pieces.
  if (options.extra_headers.size() > RespondOptions::kMaxExtraHeaders)
    checked::stop("too many extra headers");
  add({"HTTP/1.1 ", status_.view(), " ", options.reason.value_or(standardPhrase(options.status))});
  if (closing) add({"\r\nconnection: close"});
  add({"\r\ncontent-length: ", length_.view()});
  for (const Header& header : options.extra_headers) add({"\r\n", header.name, ": ", header.value});
  add({"\r\n\r\n"});
  // content-length above still gives the body's size for HEAD.
  if (request.method != "HEAD") add({body});
}

void Response::add(std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) pieces_[count_++] = piece;
}

}  // namespace kv::http
