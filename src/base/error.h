// The program-wide error type: one enumeration for the model's own errors and
// the platform's (allocation, number parsing, sockets, HTTP), each with exactly
// one printable name. Every fallible operation returns one of these values.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv {

// X(name): the enumerator and its printed name are the same identifier.
#define KV_ERRORS(X)                           \
  /* the model's own */                        \
  X(InvalidTensorShape)                        \
  X(UnsupportedOperation)                      \
  X(ModelLoadError)                            \
  X(TokenizerError)                            \
  X(BackendError)                              \
  X(InvalidConfiguration)                      \
  X(ShapeMismatch)                             \
  X(InvalidDimension)                          \
  /* allocation */                             \
  X(OutOfMemory)                               \
  /* number and address parsing */             \
  X(InvalidCharacter)                          \
  X(Overflow)                                  \
  X(InvalidEnd)                                \
  X(NonCanonical)                              \
  X(Incomplete)                                \
  /* sockets */                                \
  X(AddressInUse)                              \
  X(AddressNotAvailable)                       \
  X(AddressFamilyNotSupported)                 \
  X(ProtocolNotSupported)                      \
  X(AccessDenied)                              \
  X(ProcessFdQuotaExceeded)                    \
  X(SystemFdQuotaExceeded)                     \
  X(SystemResources)                           \
  X(NetworkSubsystemFailed)                    \
  X(ConnectionAborted)                         \
  X(ProtocolFailure)                           \
  X(BlockedByFirewall)                         \
  X(BrokenPipe)                                \
  X(ConnectionResetByPeer)                     \
  X(ConnectionTimedOut)                        \
  X(WouldBlock)                                \
  X(InputOutput)                               \
  X(NoSpaceLeft)                               \
  /* HTTP */                                   \
  X(HttpHeadersOversize)                       \
  X(HttpHeadersInvalid)                        \
  X(HttpHeadersUnreadable)                     \
  X(HttpRequestTruncated)                      \
  X(HttpConnectionClosing)                     \
  /* a system error with no name of its own */ \
  X(Unexpected)

enum class Error : uint8_t {
#define KV_ERROR_ENUMERATOR(name) name,
  KV_ERRORS(KV_ERROR_ENUMERATOR)
#undef KV_ERROR_ENUMERATOR
};

// The one name of an error value, e.g. "AddressInUse".
std::string_view errorName(Error e);

// The one place where system error numbers become error values.
Error errorFromErrno(int errno_value);

}  // namespace kv
