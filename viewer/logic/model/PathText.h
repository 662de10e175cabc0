#pragma once
// File names are bytes. Inside the viewer a name travels as text in which
// each character is one byte of the name (U+0000 .. U+00FF, the form of the
// remote-control requests), so that every name reaches its file unchanged,
// also one that is not valid UTF-8. A name that Qt gives as text (a file
// dialog, a drop) is turned into that form once; a name shown to a person is
// decoded from its bytes for the eye only.

#include <QByteArray>
#include <QString>

#include <string>

namespace ostrel {

// The name whose bytes are the characters of text (each below U+0100).
QByteArray pathBytes(const QString& text);

// The text holding the bytes of a name, one character a byte.
QString pathChars(const QByteArray& bytes);
QString pathChars(const std::string& bytes);

// The text form of a name that Qt gives as decoded text (QFile::encodeName
// gives its bytes).
QString pathCharsOfName(const QString& name);

// Bytes of a name or a message as a person reads them: UTF-8 decoded; a byte
// that is not part of a valid UTF-8 sequence shows as "\xNN" (two lower-case
// hexadecimal digits), where decoding alone would show every such byte as the
// same replacement character.
QString shownText(const std::string& bytes);

}  // namespace ostrel
