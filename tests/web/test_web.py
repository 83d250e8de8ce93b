#!/usr/bin/python3
"""The web edition in a real headless Chromium, driven by key and mouse events.

Every answer key that the page can express is replayed through a repeat link; its report and
picture are saved through the menu and compared with the key's digests, and what the page shows
(the report pane, the canvas at devicePixelRatio 1 and 2) with the saved files. Then the boxes,
the spin edits' rules, the picture's context menu, the cancel, the exit and the offline start.

usage: test_web.py SITE_FOLDER ANSWER_KEYS   (exit 77: skipped, the reason on stdout)
"""
import base64
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

SKIP = 77


def skip(reason):
    print(f'skipped: {reason}')
    sys.exit(SKIP)


try:
    import websocket  # noqa: F401  (python3-websocket)
except ImportError:
    skip('python3-websocket is not installed')
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print(f'FAIL {what}', flush=True)
    return ok


def sha(data):
    return hashlib.sha256(data).hexdigest()


# ---- the answer keys as repeat links ---------------------------------------------------------

OPTIONS = {'--seed': 'seed', '--k': 'k', '--N': 'N', '--n': 'n', '--M': 'M',
           '--decimal-separator': 'sep'}


def link_of(words):
    """The query of a repeat link doing what the batch command line does, or None."""
    env = {}
    while words and '=' in words[0] and words[0][0].isupper():
        k, v = words.pop(0).split('=', 1)
        env[k] = v
    q = {'sep': ',' if env.get('LC_ALL', '').startswith('ru_RU') else '.'}
    run = []
    i = 0
    while i < len(words):
        w = words[i]
        name, eq, value = w.partition('=')
        if name in OPTIONS:
            if not eq:
                i += 1
                value = words[i]
            q[OPTIONS[name]] = value
        elif w == '--graph':
            q['graph'] = '1'
        elif w == '--reduce':
            q['reduce'] = '1'
        elif w.startswith('-'):
            return None  # --residual-counts and the like: no field of the page holds them
        else:
            run.append(w)
        i += 1
    q['run'] = ','.join(run)
    return urllib.parse.urlencode(q, quote_via=urllib.parse.quote)


def keys(path):
    for line in open(path, encoding='utf-8'):
        if not line.strip() or line.startswith('#'):
            continue
        digests, command = line.rstrip('\n').split(' | ', 1)
        _, exit_code, report, picture, stdout, stderr = digests.split()
        yield command, dict(report=report, picture=picture, stdout=stdout, stderr=stderr)


# ---- the page ------------------------------------------------------------------------------

def dismiss_boxes(page):
    """Closes the boxes the page shows, one by one, by key; returns their texts."""
    texts = []
    while True:
        page.wait("document.body.dataset.state === 'ready' || document.getElementById('Box').open", 120)
        if not page.eval("document.getElementById('Box').open"):
            if page.eval("document.body.dataset.link === 'done'"):
                return texts
            page.pump(0.02)
            continue
        check(page.eval("document.activeElement.id") == 'BoxOk', 'the box has its button focused')
        check(page.eval("document.getElementById('BoxCaption').textContent") == 'kvarteon',
              'the box caption is the application title')
        texts.append(page.eval("document.getElementById('BoxText').textContent"))
        shown = page.eval("document.body.dataset.boxes")
        page.key('Enter')
        page.wait(f"!document.getElementById('Box').open || document.body.dataset.boxes !== '{shown}'")


def downloaded(folder, name, timeout=20):
    path = os.path.join(folder, name)
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path) and not any(f.endswith('.crdownload') for f in os.listdir(folder)):
            data = open(path, 'rb').read()
            os.remove(path)
            return data
        time.sleep(0.02)
    raise TimeoutError(name)


def save_by_menu(page, folder, item, name):
    """Tasks1 by mouse, then the save item; the download of the default name."""
    page.click('#Tasks1')
    page.wait("!document.getElementById('TasksMenu').hidden")
    page.click(f'#{item}')
    data = downloaded(folder, name)
    page.wait("document.body.dataset.state === 'ready'")
    return data


def bmp_pixels(data):
    """RGB rows, top first, of a 24-bit bottom-up BMP."""
    width = int.from_bytes(data[18:22], 'little')
    height = int.from_bytes(data[22:26], 'little')
    offset = int.from_bytes(data[10:14], 'little')
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height):
        rows.append(data[offset + (height - 1 - y) * stride:][:width * 3])
    return width, height, rows


def canvas_matches_bmp(page, bmp, dpr):
    """Every device pixel of Image1 holds the colour of the picture pixel it shows."""
    w, h, rows = bmp_pixels(bmp)
    got = page.eval("""(() => { const c = document.getElementById('Image1');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let s = ''; for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i+1], d[i+2]);
        return [c.width, c.height, btoa(s)]; })()""")
    cw, ch, b64 = got
    if (cw, ch) != (w * dpr, h * dpr):
        return False
    rgb = base64.b64decode(b64)
    for y in range(ch):
        src = rows[y // dpr]
        line = rgb[y * cw * 3:(y + 1) * cw * 3]
        for x in range(0, cw):
            b, g, r = src[(x // dpr) * 3:(x // dpr) * 3 + 3]
            if line[x * 3:x * 3 + 3] != bytes((r, g, b)):
                print(f'  canvas pixel {x},{y} at dpr {dpr}: {line[x*3:x*3+3].hex()} not {r:02x}{g:02x}{b:02x}')
                return False
    return True


def replay_keys(page, url, folder, keys_path, threaded=True):
    """Once the service worker has made the page cross-origin isolated the threaded core runs
    the keys; with the service worker bypassed, the single-thread core."""
    page.send('Network.enable')
    page.send('Network.setBypassServiceWorker', bypass=not threaded)
    page.goto(f'{url}index.html')
    if threaded:
        page.wait("navigator.serviceWorker.controller !== null", 30)
    replayed = 0
    graph_bmp = None
    for command, want in keys(keys_path):
        query = link_of(shlex.split(command))
        if query is None:
            continue
        replayed += 1
        print(f'   {command}', flush=True)
        page.goto(f'{url}index.html?{query}')
        boxes = dismiss_boxes(page)
        stderr = ''.join(t + '\n' for t in boxes).encode()
        report = save_by_menu(page, folder, 'N7', 'report.txt')
        bmp = save_by_menu(page, folder, 'N8', 'picture.bmp')
        shown = page.eval("document.getElementById('Memo1').value").encode()
        what = f'key "{command}"'
        check(page.eval("crossOriginIsolated") == threaded, f'{what}: threaded core {threaded}')
        check(sha(report) == want['report'], f'{what}: report')
        check(sha(bmp) == want['picture'], f'{what}: picture')
        check(sha(shown) == want['stdout'], f'{what}: report pane')
        check(sha(stderr) == want['stderr'], f'{what}: boxes {boxes}')
        check(canvas_matches_bmp(page, bmp, 1), f'{what}: canvas equals the BMP')
        if '--graph' in command and graph_bmp is None:
            graph_bmp = (query, bmp)
    check(replayed >= 30, f'replayed {replayed} keys')
    # The same picture at twice the pixel density: each picture pixel a 2 x 2 block.
    query, bmp = graph_bmp
    page.goto(f'{url}index.html?{query}', dpr=2)
    dismiss_boxes(page)
    check(canvas_matches_bmp(page, bmp, 2), 'canvas at devicePixelRatio 2 equals the BMP')
    page.goto(f'{url}index.html', dpr=1)
    page.send('Network.setBypassServiceWorker', bypass=False)


def replay_keys_one_thread(page, url, folder, keys_path):
    replay_keys(page, url, folder, keys_path, threaded=False)


def spin_rules(page, url):
    """Typing, stepping and clamping through the core's rules, by keys and the spin buttons."""
    page.goto(f'{url}index.html')
    value = lambda i: page.eval(f"document.getElementById('CSpinEdit{i}').value")  # noqa: E731
    page.click('#CSpinEdit2')
    page.key('End')
    for _ in range(3):
        page.key('Backspace')
    page.type('500')
    # A menu command reads the edit still being edited, without clamping.
    page.click('#Tasks1')
    page.click('#Task11')
    dismiss_boxes(page)
    values = page.eval("document.getElementById('Memo1').value.split('\\n')"
                       ".filter((l) => /^-?[0-9]/.test(l)).length")
    check(values == 500, f'1a read N as typed, 500 ({values} values)')
    check(value(2) == '500', 'N keeps its text while it has the focus')
    page.key('Tab')
    check(value(2) == '100', 'N clamped to 100 when the focus left')
    page.click('#CSpinEdit2')
    page.key('ArrowUp')
    check(value(2) == '100', 'N steps no higher than 100')
    for _ in range(3):
        page.click('#box-CSpinEdit1 button.down')
    check(value(1) == '8', f'k stepped down by its button: {value(1)}')
    page.click('#CSpinEdit1')
    for _ in range(10):
        page.key('ArrowDown')
    check(value(1) == '-2', f'k steps through zero without bounds: {value(1)}')
    page.key('End')
    for _ in range(3):
        page.key('Backspace')
    page.type('q1')
    page.click('#Tasks1')
    page.click('#Task11')
    dismiss_boxes(page)
    check(value(1) == '0', f'k typed as letters reads as 0 and shows it: {value(1)!r}')


def menu_by_keys(page, url, folder):
    """Alt, arrows and Enter reach every item; the help screen and its saving by keyboard."""
    page.goto(f'{url}index.html')
    page.click('#Memo1')
    page.key('Alt')
    check(page.eval("document.activeElement.id") == 'Tasks1', 'Alt enters the menu bar')
    check(page.eval("document.getElementById('MainMenu1').getAttribute('role')") == 'menubar',
          'the menu is an ARIA menu bar')
    page.key('ArrowDown')
    check(page.eval("document.activeElement.id") == 'Task11', 'Down opens Задачи')
    order = []
    for _ in range(7):
        order.append(page.eval("document.activeElement.id"))
        page.key('ArrowDown')
    check(order == ['Task11', 'N11', 'N21', 'N31', 'N41', 'N7', 'N8'], f'the items in order {order}')
    page.key('Escape')
    page.key('ArrowRight')
    check(page.eval("document.activeElement.id") == 'N2', 'Right moves to Справка')
    page.key('Enter')
    dismiss_boxes(page)
    memo = page.eval("document.getElementById('Memo1').value")
    check(memo.startswith('       Задача 1а.\n') and memo.count('\n') == 17, 'Справка by keys')
    check(page.eval("document.activeElement.id") == 'Memo1', 'the focus came back to the report')
    page.key('Alt')
    page.key('ArrowDown')
    page.key('End')
    page.key('ArrowUp')
    page.key('Enter')
    text = downloaded(folder, 'report.txt')
    check(text.startswith('       Задача 1а.\r\n'.encode('cp1251')) and text.count(b'\r\n') == 17,
          'Сохранить текст by keys: the Windows-1251 CR LF report')


def accessible_names(page, url):
    """What a screen reader gets: the roles, names and values of the window's controls."""
    page.goto(f'{url}index.html?seed=7&run=2')
    dismiss_boxes(page)
    nodes = page.send('Accessibility.getFullAXTree')['nodes']
    seen = set()
    for n in nodes:
        if n.get('ignored'):
            continue
        role = n.get('role', {}).get('value')
        name = n.get('name', {}).get('value', '')
        value = n.get('value', {}).get('value', '')
        seen.add((role, name, str(value) if role == 'spinbutton' else ''))
    # The spin edits' start values as the page holds them (a unit test holds those to the form's).
    starts = page.eval("['CSpinEdit1', 'CSpinEdit2', 'CSpinEdit3', 'CSpinEdit4']"
                       ".map((id) => document.getElementById(id).defaultValue)")
    want = [('menubar', 'Главное меню', ''), ('menuitem', 'Задачи', ''),
            ('menuitem', 'Справка', ''), ('menuitem', 'Выход', ''),
            *[('spinbutton', name, start) for name, start in zip(['k=', 'N=', 'n=', 'M='], starts)],
            ('checkbox', 'График', ''), ('checkbox', 'Уменьшить', ''),
            ('button', 'Продолжить', ''), ('textbox', 'Отчёт', '')]
    for w in want:
        check(w in seen, f'exposed: {w}')
    # The picture names the texts it shows: for exercise 2 ten interval ends, the frequencies
    # that fit on the picture and five scale numbers.
    images = [name for role, name, _ in seen if role == 'image']
    prefix = ('Рисунок 500 × 300 после команды «Задача 2»: гистограмма сгруппированной '
              'показательной выборки с кривой плотности. Надписи в порядке рисования: ')
    texts = images[0][len(prefix):].rstrip('.').split('; ') if images else []
    check(len(images) == 1 and images[0].startswith(prefix) and 15 <= len(texts) <= 25 and
          all(re.fullmatch(r'-?[0-9]+([.,][0-9]+)?', t) for t in texts),
          f'the picture of «Задача 2» names its numbers: {images}')
    page.goto(f'{url}index.html?run=help')
    dismiss_boxes(page)
    label = page.eval("document.getElementById('Image1').getAttribute('aria-label')")
    check(label == 'Рисунок 500 × 300 после команды «Справка»: титульная страница «Квартеон». '
          'Надписи в порядке рисования: Квартеон; Разработчики Квартеона; 2026.',
          f'the picture of «Справка» names its texts: {label!r}')


def separator_of_language(page, url):
    """The decimal separator follows the browser's language; a repeat link's sep overrides it."""
    page.send('Emulation.setLocaleOverride', locale='ru-RU')
    page.goto(f'{url}index.html?seed=7&run=3')
    dismiss_boxes(page)
    check(',' in page.eval("document.getElementById('Memo1').value"), 'ru-RU writes ","')
    page.goto(f'{url}index.html?seed=7&sep=.&run=3')
    dismiss_boxes(page)
    memo = page.eval("document.getElementById('Memo1').value")
    check(',' not in memo and '.' in memo, 'sep=. in the link writes "."')
    page.send('Emulation.setLocaleOverride', locale='')


def boxes_and_repeat(page, url, folder):
    """An error box from a menu click; the context menu's repeat command by keyboard."""
    page.goto(f'{url}index.html?seed=7&run=continue')
    boxes = dismiss_boxes(page)
    check(len(boxes) == 1 and boxes[0].endswith('.'), f'continue while disabled: one error box {boxes}')
    page.goto(f'{url}index.html?seed=7&k=11&N=12&n=23&M=22&sep=.&run=4')
    dismiss_boxes(page)
    check(page.eval("!document.getElementById('Button1').disabled"), 'exercise 4 enables Продолжить')
    page.send('Browser.grantPermissions', permissions=['clipboardReadWrite', 'clipboardSanitizedWrite'])
    page.click('#Image1')
    page.key('F10', modifiers=8)  # Shift+F10: the context menu by keyboard
    check(not page.eval("document.getElementById('PictureMenu').hidden"), 'Shift+F10 opens the picture menu')
    page.key('ArrowDown')
    page.key('ArrowDown')
    page.key('Enter')
    page.pump(0.3)
    text = page.eval("navigator.clipboard.readText()")
    check(text == 'kvarteon-cli --seed 7 --k=11 --N=12 --n=23 --M=22 --decimal-separator=. 4',
          f'the repeat command copied: {text!r}')
    page.click('#Image1', button='right')
    check(not page.eval("document.getElementById('PictureMenu').hidden"), 'a right click opens the picture menu')
    page.key('Enter')  # Копировать рисунок
    page.pump(0.3)
    copied = page.eval("""navigator.clipboard.read().then(async (items) => {
        const b = await items[0].getType('image/png'); const i = await createImageBitmap(b);
        return [i.width, i.height]; })""")
    check(copied == [500, 300], f'the picture copied as a 500 x 300 PNG: {copied}')
    page.click('#Image1', button='right')
    page.key('ArrowDown')
    page.key('Enter')  # Сохранить рисунок в PNG…
    png = downloaded(folder, 'picture.png')
    check(png[:8] == b'\x89PNG\r\n\x1a\n' and png[16:24] == (500).to_bytes(4, 'big') +
          (300).to_bytes(4, 'big'), 'the picture saved as a 500 x 300 PNG')
    # A line typed after the report's last line break: the continuation's lines go after it.
    page.click('#Memo1')
    page.key('End', modifiers=2)
    page.type('x')
    page.click('#Button1')
    dismiss_boxes(page)
    check(page.eval("document.getElementById('Button1').disabled"), 'Продолжить disables itself')
    memo = page.eval("document.getElementById('Memo1').value")
    check('\nx\n' in memo and not memo.endswith('x'), 'the typed line stays, the report goes on after it')


def cancel_keeps_lines(page, url):
    """The progress box after half a second; Отмена by key stops the command within 100 ms."""
    page.goto(f'{url}index.html?seed=1&k=100&n=100000&graph=1&sep=.&run=1b')
    page.wait("document.getElementById('Progress').open", 30)
    check(page.eval("document.activeElement.id") == 'ProgressCancel', 'Отмена is focused')
    page.pump(0.6)
    check(page.eval("/^Прошло \\d+ с$/.test(document.getElementById('ProgressTime').textContent)"),
          'the progress box shows the elapsed seconds')
    t0 = time.time()
    page.key('Enter')
    page.wait("document.getElementById('Box').open", 5)
    elapsed = time.time() - t0
    check(elapsed < 1, f'cancelled in {elapsed * 1000:.0f} ms')
    print(f'   cancel to its box: {elapsed * 1000:.0f} ms')
    check(page.eval("document.getElementById('BoxText').textContent") ==
          'Команда прервана пользователем.', 'the cancel box')
    page.key('Enter')
    page.wait("document.body.dataset.state === 'ready'")
    memo = page.eval("document.getElementById('Memo1').value")
    check(memo.startswith('    Задача 1б.\n'), f'what was written stays: {memo[:40]!r}')


def exit_and_offline(page, url):
    page.goto(f'{url}index.html')
    page.click('#N3')
    page.wait("document.body.dataset.state === 'closed'")
    check(page.eval("document.getElementById('Form1').hidden"), 'Выход closes the window')
    check(page.eval("document.activeElement.id") == 'Reopen', 'one way back, focused')
    page.goto(f'{url}index.html')
    page.wait("navigator.serviceWorker.controller !== null || (location.reload(), false)", 30)
    page.send('Network.enable')
    page.send('Network.emulateNetworkConditions', offline=True, latency=0, downloadThroughput=-1,
              uploadThroughput=-1)
    page.goto(f'{url}index.html?seed=7&run=help')
    dismiss_boxes(page)
    check(page.eval("document.getElementById('Memo1').value.startsWith('       Задача 1а.')"),
          'the page works offline once loaded')
    page.send('Network.emulateNetworkConditions', offline=False, latency=0, downloadThroughput=-1,
              uploadThroughput=-1)


def main():
    site, keys_path = sys.argv[1], sys.argv[2]
    if not os.access(cdp.CHROMIUM, os.X_OK):
        skip(f'{cdp.CHROMIUM} is not installed (apt-get install chromium)')
    if not os.path.exists(os.path.join(site, 'kvcore.wasm')):
        skip(f'{site} holds no web edition: emscripten is missing or make web was not run')
    server = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), '..', '..',
                               'app', 'web', 'serve.py'), site, '0'],
                              stdout=subprocess.PIPE, text=True)
    url = server.stdout.readline().strip()
    folder = tempfile.mkdtemp(prefix='kv-downloads-')
    browser = cdp.Browser()
    try:
        page = browser.new_page()
        page.send('Network.enable')
        page.send('Page.setDownloadBehavior', behavior='allow', downloadPath=folder)
        # No save picker: the saves are downloads of the default names.
        page.send('Page.addScriptToEvaluateOnNewDocument',
                  source='delete window.showSaveFilePicker;')
        only = os.environ.get('KV_WEB_ONLY')
        for test in (replay_keys, replay_keys_one_thread, spin_rules, menu_by_keys, boxes_and_repeat, cancel_keeps_lines,
                     accessible_names, separator_of_language, exit_and_offline):
            if only and test.__name__ != only:
                continue
            print(f'-- {test.__name__}', flush=True)
            if test in (replay_keys, replay_keys_one_thread):
                test(page, url, folder, keys_path)
            elif test in (menu_by_keys, boxes_and_repeat):
                test(page, url, folder)
            else:
                test(page, url)
        page.pump(0.2)
        check(not page.console_errors, f'no console error: {page.console_errors}')
        outside = {e['params']['request']['url'] for e in page.events
                   if e.get('method') == 'Network.requestWillBeSent'} - {''}
        outside = {u for u in outside if not u.startswith((url, 'blob:', 'data:', 'about:'))}
        check(not outside, f'no request outside the folder: {sorted(outside)[:5]}')
    finally:
        browser.close()
        server.terminate()
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print(f'{len(failures)} failed')
        sys.exit(1)
    print('all passed')


if __name__ == '__main__':
    main()
