#include "controls/skin.h"

#include <QString>

#include <mutex>

// Outside any namespace, as Q_INIT_RESOURCE requires. Calling it also keeps the resource object of this
// static library in every program that looks a bitmap up.
static void InitSkinResources()
{
    Q_INIT_RESOURCE(skin);
}

namespace {

QString SkinPath(UINT nID)
{
    static std::once_flag once;
    std::call_once(once, InitSkinResources);
    return QStringLiteral(":/skin/%1.png").arg(nID);
}

}  // namespace

QPixmap LoadSkinBitmap(UINT nID)
{
    if (nID == 0)
        return QPixmap();
    return QPixmap(SkinPath(nID));
}

QImage LoadSkinImage(UINT nID)
{
    if (nID == 0)
        return QImage();
    return QImage(SkinPath(nID));
}
