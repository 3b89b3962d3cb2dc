#pragma once
// The face every window is drawn in: 細明體 at 12 pixels where it exists, else the Ming
// face closest to it here (AR PL UMing, from Debian's fonts-arphic-uming).

#include <QFont>
#include <QStringList>

QFont DesignFont();
