/*
 * ComSockSend / ComSockRecv: move a whole buffer over a connection.
 *
 * Both loop until the length is done, continuing each call with the first
 * byte not yet moved. EINTR retries at once; EAGAIN retries too, but only
 * (length + 63) / 64 times in all, one retry per started 64 bytes, after which
 * the count moved so far is returned. On the blocking sockets of the daemon
 * that budget never runs out. Failures are reported on standard output.
 * Stateless and lock-free: any thread may call them.
 */
#ifndef SERVER_COM_SOCK_H
#define SERVER_COM_SOCK_H

/* Bytes sent; -1 for an invalid argument or a failed send. */
int ComSockSend(int sockfd, const void *buf, int len);

/* Bytes received; 0 when the peer closed (even after part of the data); -1 on error. */
int ComSockRecv(int sockfd, unsigned char *buf, int len);

#endif /* SERVER_COM_SOCK_H */
