"""The cross-validation command on a handful of photos: python3 -m unittest test_crossval.

Needs the benchmark and the detector line tool (KAVRIX_ACCURACY, KAVRIX_LINES) and
the photos (KAVRIX_PLATES); the build registers it as crossval_test with all three.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import crossval
import split

ACCURACY = os.environ.get('KAVRIX_ACCURACY', '')
LINES = os.environ.get('KAVRIX_LINES', '')


class EngineConfigTest(unittest.TestCase):
    def test_settings_per_fold(self):
        cases = [
            ('quickDetectorWidth=0', 1, ('quickDetectorWidth', 0)),
            ('plateDetectorThreshold=[0.3,0.35,0.4]', 2, ('plateDetectorThreshold', 0.4)),
            ('plateDetectorModel=/m/plate_fold{fold}.pt', 1, ('plateDetectorModel', '/m/plate_fold1.pt')),
            ('runtime=opencv', 0, ('runtime', 'opencv')),
        ]
        for setting, fold, expected in cases:
            self.assertEqual(crossval.fold_setting(setting, fold), expected, setting)
        with self.assertRaises(ValueError):
            crossval.fold_setting('no value', 0)

    def test_plate_heads_per_fold_with_thresholds_from_the_other_folds(self):
        # Each fold's held photos: fold f finds its plate (IoU 0.8) at score 0.1 * (f + 1).
        with tempfile.TemporaryDirectory() as root:
            for f in range(split.FOLDS):
                os.makedirs(os.path.join(root, 'fold%d' % f))
                records = [{'fold': f, 'region': 'us', 'photo': 'p%d.jpg' % f, 'box': box,
                            'found': [[0.1 * (f + 1), 0.8]]} for box in ('384x224', '512x288')]
                with open(os.path.join(root, 'fold%d' % f, 'records.json'), 'w') as out:
                    json.dump(records, out)
            model, threshold = crossval.plate_head_settings(root)
            self.assertEqual(crossval.fold_setting(model, 1),
                             ('objectDetectorModel', os.path.join(root, 'fold1', 'nanodet_plates.pt')))
            # The other folds' lowest score keeps every plate they find; never the fold's own.
            self.assertEqual([crossval.fold_setting(threshold, f)[1] for f in range(3)],
                             [0.2, 0.1, 0.1])

    def test_fold_reader_replaces_the_shipped_one_and_paths_stay_valid_elsewhere(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, 'config'))
            cases = [
                ({'runtime': 'torch', 'modelDir': '../models', 'plateReaderModel': '../x.onnx',
                  'narrowRecognizerModel': 'rec_192.pt'}, os.path.join(root, 'models')),
                ({}, os.path.join(root, 'config')),                  # no modelDir: the file's folder
                ({'modelDir': '/abs/models'}, '/abs/models'),
                (None, os.path.join(crossval.REPO, 'models')),         # no template: the engine's defaults
            ]
            for template, model_dir in cases:
                path = ''
                if template is not None:
                    path = os.path.join(root, 'config', 'engine.json')
                    with open(path, 'w') as f:
                        json.dump(template, f)
                template = template or {}
                config = crossval.engine_config(path, ['fold1/plate_rec.onnx', 'fold1/plate_rec_2.onnx'])
                self.assertEqual(config.get('modelDir'), model_dir, template)
                self.assertEqual(config['plateReaderModel'],
                                 [os.path.abspath('fold1/plate_rec.onnx'), os.path.abspath('fold1/plate_rec_2.onnx')])
                # model files stay names inside the model folder, as the engine reads them
                self.assertEqual(config.get('narrowRecognizerModel'), template.get('narrowRecognizerModel'))
                self.assertEqual(config.get('runtime'), template.get('runtime'))


    def test_readers_of_earlier_runs_join_in_the_order_given(self):
        with tempfile.TemporaryDirectory() as root:
            held = {'one': ['plate_rec.onnx'], 'two': ['plate_rec.onnx', 'plate_rec_2.onnx'], 'none': []}
            for run, files in held.items():
                os.makedirs(os.path.join(root, run, 'fold1'))
                for name in files:
                    open(os.path.join(root, run, 'fold1', name), 'w').close()
            runs = [os.path.join(root, r) for r in ('two', 'one')]
            self.assertEqual(crossval.readers_from(runs, 1),
                             [os.path.join(root, 'two', 'fold1', 'plate_rec.onnx'),
                              os.path.join(root, 'two', 'fold1', 'plate_rec_2.onnx'),
                              os.path.join(root, 'one', 'fold1', 'plate_rec.onnx')])
            # A run without the fold's reader is a mistake, not an engine without a reader.
            with self.assertRaises(SystemExit):
                crossval.readers_from([os.path.join(root, 'none')], 1)


@unittest.skipUnless(os.access(ACCURACY, os.X_OK) and os.access(LINES, os.X_OK) and os.path.isdir(split.PLATES),
                     'needs KAVRIX_ACCURACY, KAVRIX_LINES and the photos')
class SmallRunTest(unittest.TestCase):
    def test_each_fold_is_measured_on_its_own_photos_with_its_own_readers(self):
        with tempfile.TemporaryDirectory() as root:
            photos = os.path.join(root, 'plates')
            # three photos of each of two regions: every fold holds one of each
            chosen = [p for p in split.load_photos() if p.region in ('us', 'br') and p.index < 3]
            for p in chosen:
                folder = os.path.join(photos, p.region)
                os.makedirs(folder, exist_ok=True)
                stem = os.path.splitext(os.path.basename(p.path))[0]
                os.symlink(p.path, os.path.join(folder, os.path.basename(p.path)))
                os.symlink(os.path.join(os.path.dirname(p.path), stem + '.txt'), os.path.join(folder, stem + '.txt'))
            out = os.path.join(root, 'out')
            env = dict(os.environ, KAVRIX_PLATES=photos)
            run = subprocess.run([sys.executable, '-B', 'crossval.py', '--accuracy-tool', ACCURACY,
                                  '--lines-tool', LINES, '--steps', '4', '--pool', '40', '--seeds', '7,11',
                                  '--jobs', '6', '--out', out],
                                 env=env, capture_output=True, text=True, timeout=900)
            self.assertEqual(run.returncode, 0, run.stdout[-2000:] + run.stderr[-2000:])

            measured = {}
            for fold in range(split.FOLDS):
                folder = os.path.join(out, 'fold%d' % fold)
                with open(os.path.join(folder, 'accuracy.jsonl')) as f:
                    measured[fold] = sorted(json.loads(line)['file'] for line in f)
                with open(os.path.join(folder, 'engine.json')) as f:
                    config = json.load(f)
                # one reader per seed, the first seed's leading
                self.assertEqual(config['plateReaderModel'],
                                 [os.path.join(folder, 'plate_rec.onnx'), os.path.join(folder, 'plate_rec_2.onnx')])
                for reader in config['plateReaderModel']:
                    self.assertTrue(os.path.getsize(reader) > 0)
            expected = {f: sorted('%s/%s' % (p.region, os.path.basename(p.path))
                                  for p in chosen if p.index == f) for f in range(split.FOLDS)}
            self.assertEqual(measured, expected)

            with open(os.path.join(out, 'summary.md')) as f:
                rows = f.read().splitlines()
            self.assertEqual([r.split('|')[1].strip() for r in rows[2:]], ['0', '1', '2', 'mean'])
            self.assertTrue(all('| 2 |' in r for r in rows[2:5]), rows)   # photos per fold


if __name__ == '__main__':
    unittest.main()
