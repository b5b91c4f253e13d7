/*
 * Turns error values into names and system error numbers into error values. The names are
 * generated from the KV_ERRORS list that also generates the enumeration, so the two cannot drift
 * apart.
 */
#include "base/error.h"

#include <cerrno>

#include "base/checked.h"

namespace kv {

std::string_view errorName(Error e) {
  switch (e) {
// For AddressInUse this expands to a case that returns the literal "AddressInUse", so the view
// stays valid for the whole run.
#define KV_ERROR_NAME(name) \
  case Error::name:         \
    return #name;
    KV_ERRORS(KV_ERROR_NAME)
#undef KV_ERROR_NAME
  }
  // Reached only by a value outside the enumeration, such as one made by a cast.
  checked::stop("invalid error value");
}

Error errorFromErrno(int errno_value) {
  switch (errno_value) {
    case ENOMEM:
    case ENOBUFS:
      return Error::SystemResources;
    case EADDRINUSE:
      return Error::AddressInUse;
    case EADDRNOTAVAIL:
      return Error::AddressNotAvailable;
    case EAFNOSUPPORT:
      return Error::AddressFamilyNotSupported;
    case EPROTONOSUPPORT:
    case EPROTOTYPE:
      return Error::ProtocolNotSupported;
    case EACCES:
    case EPERM:
      return Error::AccessDenied;
    case EMFILE:
      return Error::ProcessFdQuotaExceeded;
    case ENFILE:
      return Error::SystemFdQuotaExceeded;
    case ENETDOWN:
      return Error::NetworkSubsystemFailed;
    case ECONNABORTED:
      return Error::ConnectionAborted;
    case EPROTO:
      return Error::ProtocolFailure;
    case EPIPE:
      return Error::BrokenPipe;
    case ECONNRESET:
      return Error::ConnectionResetByPeer;
    case ETIMEDOUT:
      return Error::ConnectionTimedOut;
    case EAGAIN:
      return Error::WouldBlock;
    case EIO:
      return Error::InputOutput;
    case ENOSPC:
      return Error::NoSpaceLeft;
    // Numbers without a case lose their identity here, EINTR among them, so a caller that wants to
    // retry must look at errno first.
    default:
      return Error::Unexpected;
  }
}

}  // namespace kv
