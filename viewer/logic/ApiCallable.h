#pragma once
// The tag of the slots that a script may call through the remote-control
// server: written before the slot's return type, e.g.
//     public slots:
//         API_CALLABLE void setContrast(double foreground, double background);
// moc records it (QMetaMethod::tag() is "API_CALLABLE"); the compiler sees nothing.
#ifndef Q_MOC_RUN
#define API_CALLABLE
#endif
