#pragma once

#include "AddressRange.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

// The address a request is counted and recorded under. X-Forwarded-For is
// believed only as far as trusted proxies vouch for it: starting from the
// peer, each hop that is a trusted proxy passes on to the address it says it
// forwarded for (the header's entries read from the right); the first hop
// that is not a trusted proxy is the client. A peer that is not a trusted
// proxy is the client whatever the header says, and an entry that is not an
// address stops the walk at the proxy that gave it. forwardedFor holds every
// X-Forwarded-For field of the request joined with commas, in order.
QHostAddress ClientAddress(const QHostAddress &peer, const QByteArray &forwardedFor,
                           const QList<AddressRange> &trustedProxies);

// The client a trusted proxy that has no address of its own (a peer on the
// service's Unix socket) forwarded for: the walk above, begun at the header's
// last entry. Null when the header names no address there.
QHostAddress ForwardedClientAddress(const QByteArray &forwardedFor, const QList<AddressRange> &trustedProxies);
