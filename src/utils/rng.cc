/*
 * Provides the ChaCha block function and the operating-system seed that the generator builds on.
 * The block function runs paired column and diagonal rounds on a copy of the state, then adds the
 * input back. The seed is read from getrandom in a loop, since the call may return fewer bytes or
 * be interrupted. When the call is missing or refused, the remaining bytes come from /dev/urandom,
 * and any other failure panics with the error text.
 */
#include "utils/rng.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "utils/panic.h"

namespace morvane {
namespace {

inline void quarter_round(ChaChaState& x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] ^= x[a]; x[d] = std::rotl(x[d], 16);
  x[c] += x[d]; x[b] ^= x[c]; x[b] = std::rotl(x[b], 12);
  x[a] += x[b]; x[d] ^= x[a]; x[d] = std::rotl(x[d], 8);
  x[c] += x[d]; x[b] ^= x[c]; x[b] = std::rotl(x[b], 7);
}

[[noreturn]] void entropy_failure(int err) {
  panic("from_os_rng failed: " + std::string(std::strerror(err)));
}

// Kernels before 3.17, and sandboxes that filter the call, lack getrandom.
bool fill_from_urandom(unsigned char* p, std::size_t len) {
  int fd;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  while (len != 0) {
    const ssize_t n = ::read(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read of zero bytes sets no errno, so EIO stands in for it; errno is saved before close
      // and set again afterwards.
      const int err = n == 0 ? EIO : errno;
      ::close(fd);
      errno = err;
      return false;
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace

ChaChaState chacha_block(const ChaChaState& input, int rounds) {
  ChaChaState x = input;
  // Each pass makes two rounds, so an odd count would run one round extra.
  for (int i = 0; i < rounds; i += 2) {
    // A column round, then a diagonal round.
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Adding the input back makes the block not invertible from its output alone.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += input[i];
  return x;
}

std::array<std::uint8_t, 32> os_entropy_seed() {
  std::array<std::uint8_t, 32> seed{};
  unsigned char* p = seed.data();
  std::size_t len = seed.size();
  while (len != 0) {
    const ssize_t n = ::getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Only the bytes still missing after any partial getrandom come from /dev/urandom, which
      // fills them all or fails; on failure errno holds the saved error.
      if (errno == ENOSYS || errno == EPERM) {
        if (!fill_from_urandom(p, len)) entropy_failure(errno);
        return seed;
      }
      entropy_failure(errno);
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return seed;
}

}  // namespace morvane
