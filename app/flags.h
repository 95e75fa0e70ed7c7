#pragma once

// The flag pictures of the four language buttons, drawn rather than shipped as bitmaps.

#include <QPixmap>
#include <QSize>

#include "core/i18n/languages.h"

namespace qm {

QPixmap FlagPixmap(Language language, QSize size);

}  // namespace qm
