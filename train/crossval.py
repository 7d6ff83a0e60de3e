"""Cross-validated accuracy of the whole engine on the labelled photos.

    python3 crossval.py --accuracy-tool BIN --lines-tool BIN [--folds 0,1,2] [--steps N] ...

For each fold f (split.is_validation(index, f)) the learned parts are trained
without fold f's photos and their plate numbers, the engine is configured with
them, and fold f is read once through the benchmark (kavrix_accuracy) with the
server's settings and each region's template. Nothing is chosen by looking at
the fold being measured: each reader's weights are those of its last step. A
fold has one reader per seed (the engine averages their doubtful reads); the
readers train side by side, each on one thread (the weights are reproducible
only on one), under nice.

Prints one row per fold and their mean, and writes it to OUT/summary.md; every
fold's model, engine config and per-photo readings stay in OUT/fold<f>/.
"""
import argparse
import collections
import json
import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import split

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
REGIONS = ('us', 'eu', 'br')


def engine_config(template_path, readers, fold=0, settings=()):
    """The template engine config (none: the engine's defaults, with the
    checkout's models), written elsewhere: its model folder made absolute (the
    engine takes a relative one from the config file's folder, and the model
    files from the model folder), the fold's readers (a list, the first
    leading) in place of the shipped ones, and the keys of `settings` (see
    fold_setting) set."""
    config = {'modelDir': os.path.join(REPO, 'models')}
    if template_path:
        with open(template_path) as f:
            config = json.load(f)
        base = os.path.dirname(os.path.abspath(template_path))
        config['modelDir'] = os.path.normpath(os.path.join(base, config.get('modelDir', '.')))
    config['plateReaderModel'] = [os.path.abspath(r) for r in readers]
    for setting in settings:
        key, value = fold_setting(setting, fold)
        config[key] = value
    return config


def fold_setting(setting, fold):
    """KEY=VALUE of --set for one fold: VALUE is JSON when it parses (a number,
    true), else a string; a JSON list holds one value per fold; "{fold}" in a
    string is the fold's number, for parts trained once per fold elsewhere."""
    key, sep, text = setting.partition('=')
    if not sep or not key:
        raise ValueError('--set wants KEY=VALUE, got %r' % setting)
    try:
        value = json.loads(text)
    except ValueError:
        value = text
    if isinstance(value, list):
        value = value[fold]
    if isinstance(value, str):
        value = value.replace('{fold}', str(fold))
    return key, value


def plate_head_settings(folder, box='384x224'):
    """--set values that give each fold the plate detector trained without it
    (train/detector/run_all.sh's FOLDER/fold<f>/nanodet_plates.pt) and its
    score threshold, chosen on the other folds' held photos only."""
    sys.path.append(os.path.join(HERE, 'detector'))
    import report
    folder = os.path.abspath(folder)
    records = []
    for f in range(split.FOLDS):
        with open(os.path.join(folder, 'fold%d' % f, 'records.json')) as r:
            records += json.load(r)
    thresholds = [report.threshold_for(f, records, box) for f in range(split.FOLDS)]
    return ['objectDetectorModel=' + os.path.join(folder, 'fold{fold}', 'nanodet_plates.pt'),
            'plateDetectConf=' + json.dumps(thresholds)]


def run(cmd, log):
    with open(log, 'a') as f:
        f.write('$ %s\n' % ' '.join(cmd))
        f.flush()
        subprocess.run(['nice', '-n', '10'] + cmd, check=True, stdout=f, stderr=subprocess.STDOUT)


def reader_file(folder, index):
    """Where a fold's index-th reader (its index-th seed's) goes, named as
    the engine's own: plate_rec.onnx, plate_rec_2.onnx, plate_rec_3.onnx."""
    return os.path.join(folder, 'plate_rec.onnx' if index == 0 else 'plate_rec_%d.onnx' % (index + 1))


def train_reader(fold, index, seed, args):
    """The fold's index-th plate reader, trained with `seed` without the fold,
    exported as the engine loads it."""
    folder = os.path.join(args.out, 'fold%d' % fold, 'seed%d' % seed)
    os.makedirs(folder, exist_ok=True)
    log = os.path.join(folder, 'train.log')
    py = sys.executable
    started = time.time()
    run([py, os.path.join(HERE, 'train.py'), '--fold', str(fold), '--steps', str(args.steps),
         '--seed', str(seed), '--pool', str(args.pool), '--out', folder, '--threads', '1',
         '--lines-tool', args.lines_tool] + args.train_arg, log)
    model = reader_file(os.path.join(args.out, 'fold%d' % fold), index)
    run([py, os.path.join(HERE, 'export.py'), os.path.join(folder, 'last.pt'), model], log)
    return model, time.time() - started


def readers_from(folders, fold):
    """An earlier run's readers of the fold: each folder's, in the given
    order, as many as it holds (a run of one seed holds one)."""
    readers = []
    for folder in folders:
        fold_folder = os.path.join(os.path.abspath(folder), 'fold%d' % fold)
        if not os.path.exists(reader_file(fold_folder, 0)):
            raise SystemExit('crossval: no plate reader in %s' % fold_folder)
        index = 0
        while os.path.exists(reader_file(fold_folder, index)):
            readers.append(reader_file(fold_folder, index))
            index += 1
    return readers


def measure(fold, readers, args):
    folder = os.path.join(args.out, 'fold%d' % fold)
    os.makedirs(folder, exist_ok=True)
    config = os.path.join(folder, 'engine.json')
    with open(config, 'w') as f:
        json.dump(engine_config(args.engine_config, readers, fold, args.set), f, indent=2)
    readings = os.path.join(folder, 'accuracy.jsonl')
    cmd = [args.accuracy_tool, '--data', split.PLATES, '--split', 'fold%d' % fold,
           '--config', config, '--settings', args.settings, '--out', readings]
    if args.limit:
        cmd += ['--limit', str(args.limit)]
    run(cmd, os.path.join(folder, 'accuracy.log'))
    with open(readings) as f:
        return [json.loads(line) for line in f]


def trained_readers(folds, args):
    """fold -> (its readers, first seed first; minutes of its longest
    training): every fold and seed trained from scratch, --jobs at once.
    With --readers-from, an earlier run's readers and no training."""
    if args.readers_from:
        return {f: (readers_from(args.readers_from, f), 0.0) for f in folds}
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        jobs = {(f, i): pool.submit(train_reader, f, i, seed, args)
                for f in folds for i, seed in enumerate(args.seeds)}
        done = {key: job.result() for key, job in jobs.items()}
    return {f: ([done[(f, i)][0] for i in range(len(args.seeds))],
                max(done[(f, i)][1] for i in range(len(args.seeds))) / 60) for f in folds}


def figures(records):
    """Per region and overall: photos, top-1 and top-10 hits, photos with no plate."""
    by = collections.defaultdict(lambda: [0, 0, 0, 0])
    for r in records:
        for key in (r['file'].split('/')[0], 'all'):
            f = by[key]
            f[0] += 1
            f[1] += bool(r.get('top1'))
            f[2] += bool(r.get('top10'))
            f[3] += bool(r.get('noplate'))
    return by


def percent(hits, n):
    return 100.0 * hits / n if n else float('nan')


def table(per_fold):
    regions = [r for r in REGIONS if any(r in f for f, _ in per_fold.values())]
    head = '| fold | photos | top-1 %s / all | top-10 all | no plate | training min |' % ' / '.join(regions)
    rows = [head, '|' + '---|' * 6]
    sums = collections.defaultdict(float)
    for fold, (by, minutes) in sorted(per_fold.items()):
        top1 = [percent(by[r][1], by[r][0]) for r in regions] + [percent(by['all'][1], by['all'][0])]
        top10 = percent(by['all'][2], by['all'][0])
        rows.append('| %d | %d | %s | %.1f %% | %d | %.0f |' % (
            fold, by['all'][0], ' / '.join('%.1f' % v for v in top1) + ' %', top10, by['all'][3], minutes))
        for i, v in enumerate(top1):
            sums[i] += v
        sums['top10'] += top10
        sums['noplate'] += by['all'][3]
    n = len(per_fold)
    mean1 = [sums[i] / n for i in range(len(regions) + 1)]
    rows.append('| mean | | %s | %.1f %% | %.1f | |' % (
        ' / '.join('%.1f' % v for v in mean1) + ' %', sums['top10'] / n, sums['noplate'] / n))
    return '\n'.join(rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--accuracy-tool', required=True, help='kavrix_accuracy')
    ap.add_argument('--lines-tool', required=True, help='kavrix_detector_lines')
    ap.add_argument('--folds', default='0,1,2', help='comma-separated folds to measure')
    ap.add_argument('--steps', type=int, default=6000, help='reader training steps (the shipped recipe: 6000)')
    ap.add_argument('--seeds', default='7,11,13',
                    help='comma-separated seeds: one reader per seed and fold, the first leading '
                         '(the shipped readers: 7,11,13)')
    ap.add_argument('--pool', type=int, default=12000, help='rendered plates kept at once')
    ap.add_argument('--train-arg', action='append', default=[],
                    help='one more train.py argument for every fold (repeat), for trying a recipe')
    ap.add_argument('--engine-config', default='',
                    help='the engine config each fold\'s reader is put into (default: the engine\'s defaults)')
    ap.add_argument('--settings', default=os.path.join(REPO, 'config', 'KavrixServer.json'),
                    help='server config whose engine settings the benchmark applies')
    ap.add_argument('--set', action='append', default=[], metavar='KEY=VALUE',
                    help='an engine config key for every fold (repeat); a JSON list gives one value per fold, '
                         '"{fold}" in a string the fold number')
    ap.add_argument('--readers-from', metavar='DIR', action='append', default=[],
                    help='take each fold\'s readers from DIR/fold<f>/ (an earlier run\'s) instead of training '
                         'them; repeat to join runs, the first DIR\'s first reader leading')
    ap.add_argument('--plate-heads-from', metavar='DIR',
                    help='give each fold the plate detector train/detector/run_all.sh DIR trained without it, '
                         'with its threshold; without it (or a plateDetectConf of --set) the plate boxes are not '
                         'read: the shipped head learnt the photos of the other folds')
    ap.add_argument('--limit', type=int, default=0, help='at most N photos per region and fold (quick runs)')
    ap.add_argument('--jobs', type=int, default=3, help='readers trained at once (one thread each)')
    ap.add_argument('--out', default=os.path.join(REPO, 'bench', 'out', 'crossval'))
    args = ap.parse_args()
    folds = sorted({int(f) for f in args.folds.split(',')})
    args.seeds = [int(seed) for seed in args.seeds.split(',')]
    if not folds or any(f not in range(split.FOLDS) for f in folds):
        ap.error('--folds takes folds 0 to %d' % (split.FOLDS - 1))
    os.makedirs(args.out, exist_ok=True)
    if args.plate_heads_from:
        args.set = plate_head_settings(args.plate_heads_from) + args.set
    elif not any(s.startswith('plateDetectConf=') for s in args.set):
        args.set = ['plateDetectConf=2'] + args.set
        print('[crossval] plate boxes not read (no --plate-heads-from)', flush=True)

    readers = trained_readers(folds, args)
    with ThreadPoolExecutor(max_workers=len(folds)) as pool:
        measured = {f: pool.submit(measure, f, readers[f][0], args) for f in folds}
        per_fold = {f: (figures(job.result()), readers[f][1]) for f, job in measured.items()}
    for f in folds:
        print('[crossval] fold %d: %d readers, measured %d photos' % (f, len(readers[f][0]), per_fold[f][0]['all'][0]),
              flush=True)
    summary = table(per_fold)
    with open(os.path.join(args.out, 'summary.md'), 'w') as f:
        f.write(summary + '\n')
    print(summary)


if __name__ == '__main__':
    main()
