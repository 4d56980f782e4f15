/*
 * Carries one fixed-size Message, with at most one descriptor, over the socket between program and
 * loader. Both public receivers go through Receive, which settles size, magic and descriptor
 * count, and then judge the step themselves; ReceiveMessage also checks the kind. A descriptor
 * handed out is the caller's to close, while a refused message has its descriptors closed here.
 * Nothing is remembered between calls, so the order of a job rests on the step each caller asks
 * for.
 */
#include "platform/loader/protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::loader {
namespace {

bool Receive(int socket, Message& message, int* fd) {
  if (fd) *fd = -1;
  Message received;
  iovec data{&received, sizeof received};
  // Room for four although one is the limit, so a message with two is seen, counted and closed;
  // more than fit set MSG_CTRUNC.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  msghdr header{};
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  // Every descriptor that came is ours to close, whatever else is wrong.
  int descriptors[4];
  int count = 0;
  for (cmsghdr* part = CMSG_FIRSTHDR(&header); part; part = CMSG_NXTHDR(&header, part)) {
    if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t n = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < n && count < 4; ++i) std::memcpy(&descriptors[count++], CMSG_DATA(part) + i * sizeof(int), sizeof(int));
  }
  // End-of-file gives got 0 and fails on size; an 80-byte message gives got 64 but sets MSG_TRUNC.
  const bool whole = got == static_cast<ssize_t>(sizeof received) && !(header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) &&
                     received.magic == Magic && count <= 1 && (count == 0 || fd);
  if (!whole) {
    for (int i = 0; i < count; ++i) close(descriptors[i]);
    return false;
  }
  if (count == 1) *fd = descriptors[0];
  message = received;
  return true;
}

}  // namespace

bool SendMessage(int socket, const Message& message, int fd) {
  iovec data{const_cast<Message*>(&message), sizeof message};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  if (fd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* part = CMSG_FIRSTHDR(&header);
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    part->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(part), &fd, sizeof(int));
  }
  ssize_t sent;
  do {
    sent = sendmsg(socket, &header, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(sizeof message);
}

bool ReceiveMessage(int socket, JobKind kind, Step step, Message& message, int* fd) {
  // On failure *fd stays untouched, but message may already be overwritten, so go by the result
  // alone.
  int got = -1;
  if (!Receive(socket, message, &got)) return false;
  if (message.kind != kind || message.step != step || (got >= 0 && !fd)) {
    if (got >= 0) close(got);
    return false;
  }
  if (fd) *fd = got;
  return true;
}

bool ReceiveStart(int socket, Message& message, int* fd) {
  if (!Receive(socket, message, fd)) return false;
  if (message.step == Step::Start || message.step == Step::Lend) return true;
  if (fd && *fd >= 0) close(*fd);
  if (fd) *fd = -1;
  return false;
}

}  // namespace platform::loader
