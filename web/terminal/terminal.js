// The live terminal page: one xterm.js terminal driven by the console through window.__*
// calls, reporting back through the "termHost" object of the page's web channel.
'use strict';

(function () {
    // ---- host channel -----------------------------------------------------------------------
    // Messages posted before the channel is up wait here, in order.
    const waiting = [];
    let host = null;

    function post(message) {
        if (host)
            host.postMessage(message);
        else
            waiting.push(message);
    }

    window.webkit = window.webkit || {};
    window.webkit.messageHandlers = Object.freeze({
        termHost: Object.freeze({ postMessage: post }),
    });

    // ---- helpers ----------------------------------------------------------------------------
    function bytesFromBase64(text) {
        const raw = atob(text);
        const bytes = new Uint8Array(raw.length);
        for (let i = 0; i < raw.length; ++i)
            bytes[i] = raw.charCodeAt(i);
        return bytes;
    }

    function base64FromBinaryString(text) {
        return btoa(text);
    }

    // After the next frame is drawn; a page whose frames are not being produced (hidden, or
    // without a compositor) still answers after a short while.
    function afterPaint(callback) {
        let done = false;
        const fire = () => {
            if (done)
                return;
            done = true;
            callback();
        };
        requestAnimationFrame(() => requestAnimationFrame(fire));
        setTimeout(fire, 100);
    }

    // ---- terminal ---------------------------------------------------------------------------
    const container = document.getElementById('terminal');
    const notice = document.getElementById('notice');
    const imeInput = document.getElementById('ime-input');

    const term = new Terminal({
        allowProposedApi: true,
        allowTransparency: true,
        cursorBlink: true,
        fontFamily: 'monospace',
        fontSize: 13,
        scrollback: 10000,
        theme: { background: 'rgba(0, 0, 0, 0)' },
    });
    const fit = new FitAddon.FitAddon();
    term.loadAddon(fit);
    term.loadAddon(new Unicode11Addon.Unicode11Addon());
    term.unicode.activeVersion = '11';
    term.loadAddon(new WebLinksAddon.WebLinksAddon((event, uri) => {
        event.preventDefault();
        post({ e: 'openUrl', url: uri });
    }));

    let webgl = null;
    function loadWebgl() {
        if (webgl)
            return;
        try {
            webgl = new WebglAddon.WebglAddon();
            webgl.onContextLoss(() => releaseWebgl());
            term.loadAddon(webgl);
        } catch (error) {
            // The DOM renderer stays in charge.
            webgl = null;
        }
    }
    function releaseWebgl() {
        if (!webgl)
            return;
        try {
            webgl.dispose();
        } catch (error) {
        }
        webgl = null;
    }

    term.open(container);
    term.focus();
    loadWebgl();

    // Set by the console before this script ran; read here so a build mismatch shows in traces.
    const build = typeof window.__termBuild === 'string' ? window.__termBuild : '';
    const perfEnabled = window.__termPerfEnabled === true;

    // ---- state ------------------------------------------------------------------------------
    const state = {
        initialized: false,
        mode: 'takeover',
        generation: -1,
        frozen: false,
        visible: true,
        mouseMode: false,
        copyMode: false,
        lastPostedGrid: null,
        paintToken: null,
        firstReadableArmed: false,
        scroll: null,
        trace: { armed: false, pageInstanceId: '', paneId: '', context: '' },
        imeArmed: false,
    };

    // ---- messages from the terminal ---------------------------------------------------------
    term.onData((data) => {
        if (state.frozen)
            return;
        post({ e: 'input', data: data });
    });
    term.onBinary((data) => {
        if (state.frozen)
            return;
        post({ e: 'inputBytes', data: base64FromBinaryString(data) });
    });

    function reportScroll() {
        const buffer = term.buffer.active;
        const linesAbove = Math.max(0, buffer.viewportY);
        const report = {
            atBottom: buffer.viewportY >= buffer.baseY,
            linesAbove: buffer.baseY - linesAbove < 0 ? 0 : linesAbove,
            alternate: buffer.type === 'alternate',
            mouseReporting: state.mouseMode,
        };
        const last = state.scroll;
        if (last && last.atBottom === report.atBottom && last.linesAbove === report.linesAbove &&
            last.alternate === report.alternate && last.mouseReporting === report.mouseReporting)
            return;
        state.scroll = report;
        post(Object.assign({ e: 'scrollState' }, report));
        if (report.linesAbove === 0 && buffer.baseY > 0 && !state.olderRequested) {
            state.olderRequested = true;
            post({ e: 'requestOlderHistory' });
        }
    }
    // The terminal scrolls once per line of output; the console hears once per task, after the
    // lines that task parsed, so a flood does not become a message per line.
    let scrollReportQueued = false;
    function queueScrollReport() {
        if (scrollReportQueued)
            return;
        scrollReportQueued = true;
        queueMicrotask(() => {
            scrollReportQueued = false;
            reportScroll();
        });
    }
    term.onScroll(queueScrollReport);
    term.buffer.onBufferChange(queueScrollReport);
    term.onWriteParsed(queueScrollReport);

    term.parser.registerCsiHandler({ prefix: '?', final: 'h' }, (params) => {
        modesChanged(params, true);
        return false;
    });
    term.parser.registerCsiHandler({ prefix: '?', final: 'l' }, (params) => {
        modesChanged(params, false);
        return false;
    });
    function modesChanged(params, active) {
        for (const param of params) {
            if (param === 1)
                post({ e: 'cursorKeyMode', active: active });
            else if (param === 2004)
                post({ e: 'bracketedPasteMode', active: active });
        }
    }

    term.onSelectionChange(() => {
        const text = term.getSelection();
        if (text)
            post({ e: 'copySelection', text: text });
    });

    // ---- geometry ---------------------------------------------------------------------------
    function postGrid(cols, rows) {
        const last = state.lastPostedGrid;
        if (last && last.cols === cols && last.rows === rows)
            return;
        state.lastPostedGrid = { cols: cols, rows: rows };
        post({ e: 'viewportResize', cols: cols, rows: rows });
    }

    function refit() {
        if (!state.initialized || state.frozen)
            return;
        const proposed = fit.proposeDimensions();
        if (!proposed || !(proposed.cols > 0) || !(proposed.rows > 0))
            return;
        // A mirror shows the pane at the pane's own size; only a viewer that sizes the pane
        // changes its grid to fit the view.
        if (state.mode !== 'mirror' && (proposed.cols !== term.cols || proposed.rows !== term.rows))
            term.resize(proposed.cols, proposed.rows);
        postGrid(proposed.cols, proposed.rows);
    }
    new ResizeObserver(() => refit()).observe(container);

    function cellSize(fontSize) {
        const canvas = document.createElement('canvas');
        const context = canvas.getContext('2d');
        context.font = fontSize + 'px ' + term.options.fontFamily;
        const width = context.measureText('W').width;
        return { width: width > 0 ? width : fontSize * 0.6, height: Math.ceil(fontSize * 1.2) };
    }

    window.__metricsSettledFlag = false;
    document.fonts.ready.then(() => { window.__metricsSettledFlag = true; });

    window.__measureAttachGeometry = function (width, height, fontSize) {
        const cell = cellSize(fontSize > 0 ? fontSize : term.options.fontSize);
        const style = getComputedStyle(container);
        const innerWidth = width - 12;
        const innerHeight = height - 8;
        return {
            cols: Math.max(1, Math.floor(innerWidth / cell.width) | 0),
            rows: Math.max(1, Math.floor(innerHeight / cell.height) | 0),
            padding: style.padding,
        };
    };

    // ---- paint acknowledgement and first readable frame ---------------------------------------
    function acknowledgePaint() {
        const token = state.paintToken;
        if (token === null)
            return;
        // The next frame shows what was written before the request; output that keeps
        // arriving after it does not hold the answer back.
        afterPaint(() => {
            if (state.paintToken !== token)
                return;
            state.paintToken = null;
            post({ e: 'terminalPaintAck', token: token });
        });
    }

    function bufferHasText() {
        const buffer = term.buffer.active;
        for (let y = 0; y < buffer.length; ++y) {
            const line = buffer.getLine(y);
            if (line && line.translateToString(true).trim() !== '')
                return true;
        }
        return false;
    }

    function checkFirstReadable() {
        if (!state.firstReadableArmed || !bufferHasText())
            return;
        state.firstReadableArmed = false;
        afterPaint(() => post({ e: 'firstReadableFrame' }));
    }

    function written() {
        acknowledgePaint();
        checkFirstReadable();
    }

    // ---- output feed --------------------------------------------------------------------------
    // The terminal parses its queue in time slices but never splits a write, so a large write
    // holds the page's event loop for as long as it takes to parse. Output goes in as slices of
    // at most kSliceBytes; the console learns what was parsed, per attach generation, at least
    // every kConsumedReportBytes and whenever the terminal has caught up, and holds what would
    // run too far ahead.
    const kSliceBytes = 16384;
    const kConsumedReportBytes = 65536;
    const consumed = { generation: null, bytes: 0, queued: 0 };

    function reportConsumed() {
        if (consumed.bytes > 0)
            post({ e: 'outputConsumed', generation: consumed.generation, bytes: consumed.bytes });
        consumed.bytes = 0;
    }

    function sliceParsed(generation, length) {
        consumed.queued -= length;
        if (consumed.generation !== generation)
            reportConsumed();
        consumed.generation = generation;
        consumed.bytes += length;
        if (consumed.bytes >= kConsumedReportBytes || consumed.queued === 0)
            reportConsumed();
    }

    // `generation` null: bytes the console does not count.
    function feed(bytes, generation, done) {
        if (bytes.length === 0) {
            term.write(bytes, done || undefined);
            return;
        }
        for (let start = 0; start < bytes.length; start += kSliceBytes) {
            const slice = bytes.subarray(start, Math.min(start + kSliceBytes, bytes.length));
            const last = start + kSliceBytes >= bytes.length;
            const counted = generation !== null;
            if (counted)
                consumed.queued += slice.length;
            if (!counted && !(last && done)) {
                term.write(slice);
                continue;
            }
            term.write(slice, () => {
                if (counted)
                    sliceParsed(generation, slice.length);
                if (last && done)
                    done();
            });
        }
    }

    // ---- calls from the console ---------------------------------------------------------------
    window.__termSetWriteTrace = function (armed, pageInstanceId, paneId, generation, context) {
        state.trace = { armed: armed === true, pageInstanceId, paneId, generation, context };
    };

    window.__termInit = function (cols, rows, fontSize, _reserved1, mode, fixedFontSize,
                                  historyLimit, _reserved2, accent, _reserved3, scrollSensitivity,
                                  _reserved4, handoff) {
        state.mode = mode;
        state.frozen = false;
        state.olderRequested = false;
        container.classList.remove('frozen');
        notice.hidden = true;
        if (fontSize > 0 && term.options.fontSize !== fontSize)
            term.options.fontSize = fontSize;
        if (historyLimit > 0)
            term.options.scrollback = Math.max(historyLimit, 1000);
        if (scrollSensitivity > 0)
            term.options.scrollSensitivity = scrollSensitivity;
        if (typeof accent === 'string' && accent)
            term.options.theme = Object.assign({}, term.options.theme, { cursor: accent });
        if (!handoff)
            term.reset();
        if (cols > 0 && rows > 0)
            term.resize(cols, rows);
        state.lastPostedGrid = { cols: cols, rows: rows };
        state.initialized = true;
        state.scroll = null;
        // A viewer that sizes the pane asks for the size of its view at once.
        if (mode !== 'mirror')
            requestAnimationFrame(refit);
        term.focus();
    };

    window.__termWrite = function (data, generation, superseded, inputSequence, perfSequence) {
        feed(bytesFromBase64(data), generation, written);
    };
    window.__termHistoryChunk = function (data, generation, superseded) {
        feed(bytesFromBase64(data), null, null);
    };
    window.__termHistoryEnd = function (generation, superseded) {
        term.write('', () => term.scrollToBottom());
    };
    window.__termOlderChunk = function (data) {
        // Older lines arrive above what is shown; the terminal has no insert-above, so they are
        // kept for the copy of the scroll-back only.
        state.older = (state.older || '') + atob(data);
    };
    window.__termOlderEnd = function (atTop, lines) {
        state.olderAtTop = atTop === true;
        state.olderRequested = atTop === true;
    };
    window.__termResize = function (cols, rows) {
        if (cols > 0 && rows > 0 && (cols !== term.cols || rows !== term.rows))
            term.resize(cols, rows);
        state.lastPostedGrid = { cols: cols, rows: rows };
    };
    window.__refit = function () { refit(); };
    window.__reconcileMode = function (mode) {
        state.mode = mode;
        if (mode !== 'mirror')
            refit();
    };
    window.__setMouseMode = function (enabled) {
        state.mouseMode = enabled === true;
        reportScroll();
    };
    window.__setDesktopWheelMode = function (payload) {
        state.wheelMode = payload;
    };
    window.__setImeArmed = function (armed) {
        state.imeArmed = armed === true;
        if (state.imeArmed)
            imeInput.focus();
        else
            term.focus();
    };
    window.__setCopyMode = function (active) {
        state.copyMode = active === true;
        if (!state.copyMode)
            term.clearSelection();
        post({ e: 'copyMode', active: state.copyMode });
    };
    window.__snapToBottom = function () { term.scrollToBottom(); };
    window.__termGetSelection = function () { return term.getSelection(); };
    window.__imeDebugDump = function () {
        return 'imeArmed=' + state.imeArmed + ' focus=' +
            (document.activeElement ? document.activeElement.id || document.activeElement.tagName : 'none');
    };

    // The page is dark glass: the terminal draws on a transparent canvas, and the body lays a
    // black scrim of the given opacity over whatever the native canvas shows.
    const themeKeys = new Set(['foreground', 'cursor', 'cursorAccent', 'selectionBackground',
        'black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white',
        'brightBlack', 'brightRed', 'brightGreen', 'brightYellow', 'brightBlue',
        'brightMagenta', 'brightCyan', 'brightWhite']);
    state.appearanceCalls = 0;
    window.__termSetAppearance = function (appearance) {
        if (!appearance || typeof appearance !== 'object')
            return;
        state.appearanceCalls += 1;
        const theme = Object.assign({}, term.options.theme);
        for (const key of Object.keys(appearance)) {
            if (themeKeys.has(key) && typeof appearance[key] === 'string')
                theme[key] = appearance[key];
        }
        const transparent = appearance.transparent === 'true';
        const scrim = Number.parseFloat(appearance.scrimOpacity);
        const opacity = Number.isFinite(scrim) ? Math.min(1, Math.max(0, scrim)) : 1;
        if (transparent) {
            theme.background = 'rgba(0, 0, 0, 0)';
            document.body.style.background = 'rgba(0, 0, 0, ' + opacity + ')';
        } else if (typeof appearance.background === 'string') {
            theme.background = appearance.background;
            document.body.style.background = appearance.background;
        }
        const contrast = Number.parseFloat(appearance.minimumContrastRatio);
        if (Number.isFinite(contrast) && contrast >= 1)
            term.options.minimumContrastRatio = contrast;
        const filter = appearance.renderFilter;
        container.style.filter = typeof filter === 'string' && filter !== 'none' ? filter : '';
        const root = document.documentElement.style;
        for (const key of ['uiBackground', 'uiForeground', 'dimForeground']) {
            if (typeof appearance[key] === 'string')
                root.setProperty('--term-' + key, appearance[key]);
        }
        term.options.theme = theme;
        state.appearance = Object.assign({}, appearance);
    };
    window.__termAppearanceState = function () {
        return {
            calls: state.appearanceCalls,
            appearance: state.appearance || null,
            bodyBackground: document.body.style.background,
            theme: Object.assign({}, term.options.theme),
            minimumContrastRatio: term.options.minimumContrastRatio,
        };
    };
    window.__setPageVisible = function (visible) {
        state.visible = visible === true;
        document.body.style.visibility = state.visible ? 'visible' : 'hidden';
    };
    window.__termRefreshAfterActivation = function () {
        term.refresh(0, term.rows - 1);
        post({ e: 'surfaceRepaint' });
    };
    window.__releaseWebglForBackground = function () { releaseWebgl(); };
    window.__restoreWebglIfLost = function () {
        loadWebgl();
        term.refresh(0, term.rows - 1);
    };
    window.__showDaemonRestarting = function () {
        notice.textContent = 'Reconnecting…';
        notice.hidden = false;
    };
    window.__endMirrorHandoff = function () {
        notice.hidden = true;
    };
    window.__freezeViewerCanvas = function () {
        state.frozen = true;
        container.classList.add('frozen');
        term.blur();
    };
    window.__armTerminalPaintAck = function (token) {
        state.paintToken = token;
        acknowledgePaint();
    };
    window.__armFirstReadableFrame = function () {
        state.firstReadableArmed = true;
        term.write('', checkFirstReadable);
    };
    window.__termTraceSupersededFrame = function (event, frameGeneration, generation, bytes) {
        if (state.trace.armed)
            post({ e: 'applyTap', line: 'superseded ' + event + ' frameGen=' + frameGeneration +
                   ' gen=' + generation + ' bytes=' + bytes });
    };
    window.__termTraceNativeInput = function (sequence, source, phase) {
        if (state.trace.armed)
            post({ e: 'applyTap', line: 'nativeInput seq=' + sequence + ' source=' + source +
                   ' phase=' + phase });
    };

    // ---- input method -------------------------------------------------------------------------
    imeInput.addEventListener('compositionstart', () => {
        post({ e: 'compositionBoundary', kind: 'start' });
    });
    imeInput.addEventListener('compositionend', (event) => {
        post({ e: 'compositionBoundary', kind: 'end' });
        if (event.data)
            post({ e: 'imeCommit', text: event.data });
        imeInput.value = '';
    });

    // ---- start --------------------------------------------------------------------------------
    new QWebChannel(qt.webChannelTransport, (channel) => {
        host = channel.objects.termHost;
        for (const message of waiting.splice(0))
            host.postMessage(message);
        post({ e: 'pageLoaded', context: 'load build=' + build + ' perf=' + perfEnabled });
    });

    // Page-internal handle for diagnostics and tests that read the buffer.
    Object.defineProperty(window, '__term', { value: term });
})();
