#pragma once
// The tag of the slots that a script may call through the remote-control
// server: written before the slot's return type, e.g.
//     public slots:
//         API_CALLABLE void setContrast(double foreground, double background);
// moc records it (QMetaMethod::tag() is "API_CALLABLE"); the compiler sees nothing.
#ifndef Q_MOC_RUN
#define API_CALLABLE
#endif

#include <QObject>
#include <QString>

#include <cstdint>

namespace ostrel {

// How a script names an object: its address taken as a signed integer of
// pointer width, widened with its sign to 64 bits and read as unsigned; 0 is
// no object (and the server itself).
inline std::uint64_t remoteObjectNumber(const QObject* object) {
    return std::uint64_t(std::int64_t(reinterpret_cast<std::intptr_t>(object)));
}

// The same as the decimal text of requests and replies.
inline QString remoteObjectId(const QObject* object) { return QString::number(remoteObjectNumber(object)); }

}  // namespace ostrel
