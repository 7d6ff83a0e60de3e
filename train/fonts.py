"""Fonts for rendering plates: Debian packages under permissive licences only.

fonts-dejavu-core/-extra: Bitstream Vera licence (+ DejaVu changes, public domain);
fonts-liberation2: SIL OFL 1.1; fonts-roboto-unhinted: Apache 2.0.
A font that is not installed is skipped, so at least one package must be there.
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

FONTS = [f for f in _CANDIDATES if os.path.exists(f)]


@lru_cache(maxsize=512)
def font(path, size):
    return ImageFont.truetype(path, size)
