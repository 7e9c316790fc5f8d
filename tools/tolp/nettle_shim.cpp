// The three nettle calls of the tool's SHA-256 (tools/tolp/sha256.h), bound on first use:
// libnettle is loaded only by the commands that make checksums (check --expect, batch, site,
// render's manifest, verify), so that `tolp info` and the others start without it. Each
// function has the library's own name and signature and forwards to the library's definition.
// A tool that cannot load the library must not hand out a digest: the call throws, and the
// command ends with the reason (exit 3).
#include <nettle/sha2.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "tools/tolp/lazy_library.h"

namespace {

/// The library's own definition of `name`, typed as the function calling it; throws when the
/// library or the entry point is missing.
template <typename Function>
Function Resolve(const char* name, Function f) {
  static tolp::tool::LazyLibrary library("libnettle.so.8");
  const Function entry = library.Entry(name, f);
  if (!entry) {
    throw std::system_error(
        ENOENT, std::generic_category(),
        std::string(library.name()) +
            (library.Handle() ? " lacks " + std::string(name) : " cannot be loaded"));
  }
  return entry;
}

}  // namespace

#define TOLP_FORWARD(name, ...)                     \
  static const auto real = Resolve(#name, &::name); \
  real(__VA_ARGS__)

extern "C" {

void nettle_sha256_init(sha256_ctx* ctx) { TOLP_FORWARD(nettle_sha256_init, ctx); }
void nettle_sha256_update(sha256_ctx* ctx, size_t length, const uint8_t* data) {
  TOLP_FORWARD(nettle_sha256_update, ctx, length, data);
}
void nettle_sha256_digest(sha256_ctx* ctx, size_t length, uint8_t* digest) {
  TOLP_FORWARD(nettle_sha256_digest, ctx, length, digest);
}

}  // extern "C"
