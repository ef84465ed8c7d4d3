/*
 * Computes SHA-256 through OpenSSL's EVP interface in three ways: in one shot over bytes or text,
 * over a run of 32-byte digests fed back to back, and as a stream object that owns its context.
 * The one-shot functions and Sha256Stream::peek all borrow one context per thread and
 * re-initialise or overwrite it on each call, so no state carries from one call to the next. Hex
 * encoding and decoding convert a digest to and from 64 lowercase characters.
 */
#include "base/digest.h"

#include <openssl/evp.h>

#include <new>
#include <utility>

namespace quillane {
namespace {

// One digest context per thread, reused: creating a context per call costs
// more than hashing the short inputs that ids and index keys are made of.
struct ThreadContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~ThreadContext() { EVP_MD_CTX_free(ctx); }
};

EVP_MD_CTX* thread_context() {
  thread_local ThreadContext holder;
  // EVP_MD_CTX_new gives null when allocation fails, so every later call on this thread throws
  // std::bad_alloc again instead of hashing with a null context.
  if (holder.ctx == nullptr) throw std::bad_alloc();
  return holder.ctx;
}

}  // namespace

Digest sha256(std::span<const std::uint8_t> bytes) {
  EVP_MD_CTX* ctx = thread_context();
  Digest out{};
  // Initialising resets the reused context, so nothing left from an earlier call on this thread
  // enters this digest.
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
  EVP_DigestFinal_ex(ctx, out.data(), nullptr);
  return out;
}

Digest sha256(std::string_view bytes) {
  return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Digest sha256_concat_ids(std::span<const Digest> ids) {
  EVP_MD_CTX* ctx = thread_context();
  Digest out{};
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  // The ids are fed raw and in order, so two ids hash 64 bytes, the same as sha256 of their
  // concatenation; swapping them changes the result.
  for (const Digest& id : ids) EVP_DigestUpdate(ctx, id.data(), id.size());
  EVP_DigestFinal_ex(ctx, out.data(), nullptr);
  return out;
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) throw std::bad_alloc();
  // ctx_ is stored as void* so the header needs no OpenSSL include, and each use casts it back.
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

// The moved-from stream holds null, and its destructor then passes null to EVP_MD_CTX_free, which
// OpenSSL ignores.
Sha256Stream::Sha256Stream(Sha256Stream&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }

Sha256Stream& Sha256Stream::operator=(Sha256Stream&& other) noexcept {
  // Swapping hands this stream's old context to other, whose destructor frees it.
  std::swap(ctx_, other.ctx_);
  return *this;
}

void Sha256Stream::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

Digest Sha256Stream::finish() {
  Digest out{};
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), nullptr);
  return out;
}

Digest Sha256Stream::peek() const {
  EVP_MD_CTX* copy = thread_context();
  Digest out{};
  // The state is copied into the thread's scratch context and that copy is finalised, so ctx_ is
  // left unfinished and update can go on after peek.
  EVP_MD_CTX_copy_ex(copy, static_cast<const EVP_MD_CTX*>(ctx_));
  EVP_DigestFinal_ex(copy, out.data(), nullptr);
  return out;
}

std::string hex_encode(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  // 64 characters: two per byte of the 32-byte digest.
  std::string out(64, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // High nibble first, so the byte 0xa7 becomes "a7".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

std::optional<Digest> hex_decode(std::string_view text) {
  // Any other length is rejected before the loop, and uppercase letters are rejected by nibble
  // returning -1.
  if (text.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Digest out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For the pair "a7": hi 10, lo 7, and 10 << 4 | 7 gives 0xa7.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace quillane
