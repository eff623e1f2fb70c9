import pathlib
import tempfile
import types
import unittest

import numpy as np
import soundfile

from training import denoise_evaluation as evaluation
from training import signals


class SecondVoiceTest(unittest.TestCase):
    def test_the_pauses_hold_the_second_voice_alone_15_db_below_the_near_talker(self):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for n, hertz in enumerate((300, 700, 1300)):
                path = pathlib.Path(folder) / f"{n}.wav"
                t = np.arange(3 * signals.RATE) / signals.RATE
                soundfile.write(path, 0.3 * np.sin(2 * np.pi * hertz * t), signals.RATE)
                paths.append(path)
            held_out = types.SimpleNamespace(speech=paths)
            length = signals.RATE
            stream, pauses = evaluation.second_voice_stream(held_out, 3, length)
        step = length + int(evaluation.PAUSE_SECONDS * signals.RATE)
        self.assertEqual(len(stream), 3 * step)
        for i in range(3):
            talk = stream[i * step + length // 4 : i * step + length]
            gap = stream[pauses[(pauses >= i * step) & (pauses < (i + 1) * step)]]
            self.assertGreater(len(gap), 0.25 * signals.RATE)
            # What is heard in a pause is the next talker's tone, not the near one's.
            spectrum = np.abs(np.fft.rfft(gap))
            self.assertAlmostEqual(np.argmax(spectrum) * signals.RATE / len(gap),
                                   (700, 1300, 300)[i], delta=10)  # fmt: skip
            level = 10 * np.log10(np.mean(talk**2) / np.mean(gap**2))
            self.assertAlmostEqual(level, evaluation.SECOND_VOICE_DB, delta=1.5)
        self.assertAlmostEqual(evaluation.fall_db(stream, 0.1 * stream, pauses), 20.0, places=3)


if __name__ == "__main__":
    unittest.main()
