"""The network's input, exactly as the engine must build it from a cut plate."""
import cv2
import numpy as np

HEIGHT, WIDTH = 32, 128
ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ'   # class k is ALPHABET[k - 1]; class 0 is the CTC blank


def to_input(bgr):
    """A plate cut (BGR or grey, any size) as a 32x128 float32 image in [-1, 1].

    The whole cut is stretched to 32x128, whatever its aspect: plates are
    between 2:1 and 5:1 and the network has seen every stretch of them.
    """
    grey = cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY) if bgr.ndim == 3 else bgr
    shrinking = grey.shape[0] > HEIGHT
    grey = cv2.resize(grey, (WIDTH, HEIGHT),
                      interpolation=cv2.INTER_AREA if shrinking else cv2.INTER_LINEAR)
    return grey.astype(np.float32) / 127.5 - 1.0


def encode(text):
    return [ALPHABET.index(c) + 1 for c in text]


def decode(classes):
    """Greedy CTC: best class per step, runs merged, blanks dropped."""
    out, previous = [], 0
    for k in classes:
        if k != previous and k != 0:
            out.append(ALPHABET[k - 1])
        previous = k
    return ''.join(out)
