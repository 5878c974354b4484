#pragma once
#include <QImage>
#include <QString>

// A QR code of `text` (UTF-8, error correction level M) as a black on
// white picture, `scale` pixels per module with a four-module quiet zone.
// A null image when the text cannot be encoded.
QImage qrCodeImage(const QString &text, int scale = 4);
