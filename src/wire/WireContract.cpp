#include "wire/WireContract.h"

namespace Wire {

QByteArray StatusKey(const QByteArray &wireName) { return "--\ndocument." + wireName + ".src"; }

} // namespace Wire
