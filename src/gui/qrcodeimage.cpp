/*
 * Encodes text with libqrencode and paints each dark module as a filled square on a white image.
 */
#include "gui/qrcodeimage.h"

#include <QPainter>

#include <qrencode.h>

QImage qrCodeImage(const QString &text, int scale)
{
    const QByteArray data = text.toUtf8();
    if (data.isEmpty() || scale < 1)
        return {};
    // Version 0 lets the library pick the smallest symbol size that fits.
    QRcode *code = QRcode_encodeString8bit(data.constData(), 0, QR_ECLEVEL_M);
    if (!code)
        return {};
    constexpr int quiet = 4;
    const int modules = code->width;
    // A 21-module code at scale 4 gives (21 + 8) * 4 = 116 pixels.
    const int side = (modules + 2 * quiet) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1)
                p.drawRect((x + quiet) * scale, (y + quiet) * scale, scale, scale);
    p.end();
    QRcode_free(code);
    return image;
}
