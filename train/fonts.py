"""Fonts for rendering plates: Debian packages under permissive licences only.

fonts-dejavu-core/-extra: Bitstream Vera licence (+ DejaVu changes, public domain);
fonts-liberation2: SIL OFL 1.1; fonts-roboto-unhinted: Apache 2.0.
A font that is not installed is skipped, so at least one package must be there.

NARROW are tall, narrow sign faces closer to plate lettering (train.py's
--narrow-fonts adds them): fonts-roadgeek (MIT), fonts-opendin and
fonts-bebas-neue (SIL OFL 1.1).
"""
import os
from functools import lru_cache

from PIL import ImageFont

_CANDIDATES = [
    '/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf',
    '/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf',
    '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf',
    '/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf',
    '/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf',
    '/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf',
    '/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf',
    '/usr/share/fonts/truetype/liberation2/LiberationMono-Bold.ttf',
    '/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Bold.ttf',
    '/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Regular.ttf',
    '/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Medium.ttf',
    '/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf',
    '/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Medium.ttf',
]

NARROW = [
    '/usr/share/fonts/truetype/roadgeek/RG2014B.ttf',
    '/usr/share/fonts/truetype/roadgeek/RG2014C.ttf',
    '/usr/share/fonts/truetype/roadgeek/RG2014D.ttf',
    '/usr/share/fonts/truetype/roadgeek/RG2014E.ttf',
    '/usr/share/fonts/truetype/opendin/OSP-DIN.ttf',
    '/usr/share/fonts/opentype/bebas-neue/BebasNeue-Bold.otf',
    '/usr/share/fonts/opentype/bebas-neue/BebasNeue-Regular.otf',
]

FONTS = [f for f in _CANDIDATES if os.path.exists(f)]
# NARROW is used all or none: a run with some of them missing would not reproduce.
NARROW_MISSING = [f for f in NARROW if not os.path.exists(f)]


@lru_cache(maxsize=512)
def font(path, size):
    return ImageFont.truetype(path, size)
