#include "wire/WireContract.h"

#include "wire/TextCoding.h"

namespace Wire {

QByteArray StatusKey(const QByteArray &wireName) { return "--\ndocument." + wireName + ".src"; }

QByteArray EncodeMarkerValue(const QString &text)
{
    return PercentEncode(text.toUtf8(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || QByteArrayView(" ./:_~()!*'@+?&").contains(char(c));
    });
}

QString DecodeMarkerValue(QByteArrayView value)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value.toByteArray()));
}

} // namespace Wire
