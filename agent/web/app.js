// The routing page: the crosspoint grid over the agent's API, kept current by its events stream.
// Device and mode names come from the network: they only ever reach the page as text nodes.
'use strict';

const TOKEN_KEY = 'vaxo-agent-token';

const state = {
    tx: [],
    rx: [],
    scannedAt: null,
    conflicts: [],       // MACs the last scan heard from two addresses
    loaded: false,
    scanning: false,
    modes: [],
    pending: new Map(),  // receiver MAC -> transmitter MAC of a route on its way
    failed: null,        // {rx, tx} of the last route the agent refused
    editing: null,       // {mac, value, error, saving} of the name being edited
};

const $ = (id) => document.getElementById(id);

// An element with its attributes; strings among the children become text, never markup.
function el(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
        if (key === 'class')
            node.className = value;
        else if (key === 'dataset')
            Object.assign(node.dataset, value);
        else if (key.startsWith('on'))
            node.addEventListener(key.slice(2), value);
        else if (value === true)
            node.setAttribute(key, '');
        else if (value !== false && value != null)
            node.setAttribute(key, String(value));
    }
    for (const child of children.flat()) {
        if (child != null && child !== false) node.append(child);
    }
    return node;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const quoted = (text) => `“${text}”`;

// --- the API, with the token ---

class ApiError extends Error {
    constructor(status, body) {
        super(body && typeof body.error === 'string' ? body.error : `the agent answered ${status}`);
        this.status = status;
        this.body = body;
    }
}

// The error in words: the agent's `error`, and its `detail` where that says more.
function describe(error) {
    if (!(error instanceof ApiError)) return String((error && error.message) || error);
    let text = error.message;
    const detail = error.body ? error.body.detail : null;
    if (typeof detail === 'string' && detail)
        text += ` (${detail})`;
    else if (Array.isArray(detail) && detail.length)
        text += ` (${detail.join(', ')})`;
    else if (detail && typeof detail.cause === 'string' && detail.cause)
        text += `: ${detail.cause}`;
    return text;
}

function authHeaders() {
    const token = sessionStorage.getItem(TOKEN_KEY);
    return token ? {Authorization: `Bearer ${token}`} : {};
}

// One question for every request that met a 401 at the same time: the token, or null when
// the operator cancelled.
let tokenQuestion = null;
const tokenWaiters = [];

function askToken(refused) {
    if (tokenQuestion) return tokenQuestion;
    tokenQuestion = new Promise((resolve) => {
        const dialog = $('token-dialog');
        const input = $('token-input');
        $('token-why').textContent = refused ?
            'The agent refused that token. Enter the token it was started with.' :
            'This agent asks for its access token.';
        input.value = '';
        const finish = (token) => {
            $('token-form').onsubmit = null;
            $('token-cancel').onclick = null;
            dialog.onclose = null;
            if (dialog.open) dialog.close();
            if (token !== null) {
                sessionStorage.setItem(TOKEN_KEY, token);
                tokenWaiters.splice(0).forEach((wake) => wake());
            }
            tokenQuestion = null;
            resolve(token);
        };
        $('token-form').onsubmit = (event) => {
            event.preventDefault();
            if (input.value) finish(input.value);
        };
        $('token-cancel').onclick = () => finish(null);
        dialog.onclose = () => finish(null);
        dialog.showModal();
        input.focus();
    });
    return tokenQuestion;
}

async function api(method, path, body) {
    for (;;) {
        const hadToken = sessionStorage.getItem(TOKEN_KEY) !== null;
        const init = {method, headers: authHeaders(), cache: 'no-store'};
        if (body !== undefined) {
            init.headers['Content-Type'] = 'application/json';
            init.body = JSON.stringify(body);
        }
        let response;
        try {
            response = await fetch(path, init);
        } catch (error) {
            throw new ApiError(0, {error: 'the agent cannot be reached', detail: error.message});
        }
        let data = null;
        try {
            data = await response.json();
        } catch (error) {
            data = null;
        }
        if (response.status === 401) {
            if ((await askToken(hadToken)) === null) throw new ApiError(401, data);
            continue;
        }
        if (!response.ok) throw new ApiError(response.status, data);
        return data;
    }
}

const modePath = (name) => `/api/v1/modes/${encodeURIComponent(name)}`;

// --- what happened, in words ---

let messageTimer = 0;

// kind: "ok" (goes away after a while), "busy" or "error" (stays until replaced or dismissed).
function showMessage(text, kind = 'ok') {
    const box = $('message');
    $('message-text').textContent = text;
    box.dataset.kind = kind;
    box.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    box.hidden = false;
    clearTimeout(messageTimer);
    if (kind === 'ok') messageTimer = setTimeout(hideMessage, 8000);
}

function hideMessage() {
    clearTimeout(messageTimer);
    $('message').hidden = true;
}

const showError = (prefix) => (error) => showMessage(`${prefix}: ${describe(error)}`, 'error');

// For reads the page makes on its own: an agent out of reach is shown by the live state, and
// the lists are read again on reconnecting.
const showReadError = (prefix) => (error) => {
    if (!(error instanceof ApiError && error.status === 0)) showError(prefix)(error);
};

// --- the devices ---

function findDevice(mac) {
    return state.tx.find((d) => d.mac === mac) || state.rx.find((d) => d.mac === mac) || null;
}

const deviceName = (mac) => {
    const device = findDevice(mac);
    return device ? device.name || mac : mac;
};

// Answers of loads that were overtaken by a later one are dropped.
let loadsStarted = 0;
let loadsShown = 0;

async function loadDevices() {
    const load = ++loadsStarted;
    const body = await api('GET', '/api/v1/devices');
    if (load < loadsShown) return;
    loadsShown = load;
    showDevices(body);
}

function showDevices(body) {
    state.loaded = true;
    state.tx = body.tx || [];
    state.rx = body.rx || [];
    state.scannedAt = body.scannedAt;
    state.conflicts = body.conflicts || [];
    if (state.editing && !findDevice(state.editing.mac)) state.editing = null;
    render();
}

let refetchTimer = 0;

// Events come in bursts (a mode sends many commands): one load for the burst.
function refetchSoon() {
    clearTimeout(refetchTimer);
    refetchTimer =
        setTimeout(() => loadDevices().catch(showReadError('The device lists were not read')), 150);
}

// --- the grid ---

// Which grid control has the focus, so a redraw can give it back.
function focusedKey() {
    const active = document.activeElement;
    if (!active || !active.dataset || !active.dataset.focus) return null;
    const key = {focus: active.dataset.focus};
    if (active.tagName === 'INPUT') {
        key.start = active.selectionStart;
        key.end = active.selectionEnd;
    }
    return key;
}

function restoreFocus(key) {
    if (!key) return;
    const node = document.querySelector(`[data-focus="${CSS.escape(key.focus)}"]`);
    if (!node) return;
    node.focus({preventScroll: true});
    if (key.start != null) node.setSelectionRange(key.start, key.end);
}

function nameControl(device) {
    const editing = state.editing && state.editing.mac === device.mac ? state.editing : null;
    if (!editing) {
        return el(
            'button', {
                type: 'button',
                class: 'name',
                tabindex: -1,
                dataset: {mac: device.mac, focus: `name:${device.mac}`},
                onclick: () => startEdit(device.mac)
            },
            el('span', {class: 'text'}), el('span', {class: 'pen', 'aria-hidden': 'true'}, '✎'));
    }
    const input = el('input', {
        class: 'name-input',
        'aria-label': `New name for ${device.name || device.mac}`,
        autocomplete: 'off',
        spellcheck: 'false',
        disabled: editing.saving,
        dataset: {mac: device.mac, focus: `edit:${device.mac}`},
        oninput: (event) => {
            editing.value = event.target.value;
        },
        onkeydown: (event) => {
            if (event.isComposing) return;
            if (event.key === 'Enter') {
                event.preventDefault();
                saveEdit();
            } else if (event.key === 'Escape') {
                event.preventDefault();
                event.stopPropagation();
                cancelEdit();
            }
        }
    });
    input.value = editing.value;
    return el(
        'div', {},
        el('div', {class: 'editor'}, input,
           el('button', {
               type: 'button',
               'aria-label': 'Save the name',
               disabled: editing.saving,
               dataset: {focus: `save:${device.mac}`},
               onclick: saveEdit
           },
              '✓'),
           el('button', {
               type: 'button',
               class: 'secondary',
               'aria-label': 'Keep the old name',
               dataset: {focus: `cancel:${device.mac}`},
               onclick: cancelEdit
           },
              '✕')),
        editing.error ? el('p', {class: 'edit-error', role: 'alert'}, editing.error) : null);
}

// The grid is rebuilt only when its devices or the name being edited change; otherwise each
// event updates the cells in place, so a tap in progress never lands on a replaced button.
let gridShape = '';

// The grid's skeleton: what fillGrid() fills is left empty.
function txHeader(tx, j) {
    return el(
        'th', {scope: 'col', class: `c${j}`, 'aria-colindex': j + 2, dataset: {mac: tx.mac}},
        nameControl(tx), el('span', {class: 'small'}, tx.mac), el('span', {class: 'small ip'}),
        el('span', {class: 'small group'}));
}

function cellButton(rx, tx) {
    return el('button', {
        type: 'button',
        class: 'cell',
        tabindex: -1,
        dataset: {rx: rx.mac, tx: tx.mac, focus: `cell:${rx.mac}:${tx.mac}`},
        onclick: () => route(rx.mac, tx.mac)
    });
}

function rxRow(rx, i) {
    return el(
        'tr', {'aria-rowindex': i + 2, dataset: {mac: rx.mac}},
        el('th', {scope: 'row', 'aria-colindex': 1}, nameControl(rx), el('span', {class: 'small'}),
           el('span', {class: 'shows'})),
        state.tx.map(
            (tx, j) => el('td', {class: `c${j}`, 'aria-colindex': j + 2}, cellButton(rx, tx))));
}

function buildGrid() {
    const focus = focusedKey();
    const grid = $('grid');
    const corner =
        el('th', {class: 'corner', scope: 'col', 'aria-colindex': 1},
           el('span', {class: 'tx-count'}), el('span', {class: 'rx-count'}));
    grid.setAttribute('aria-rowcount', state.rx.length + 1);
    grid.setAttribute('aria-colcount', state.tx.length + 1);
    grid.tHead.replaceChildren(el('tr', {'aria-rowindex': 1}, corner, state.tx.map(txHeader)));
    grid.tBodies[0].replaceChildren(...state.rx.map(rxRow));
    gridBuilt();
    restoreFocus(focus);
}

// What a name button shows of its device.
function fillName(header, device) {
    const button = header.querySelector('button.name');
    if (!button) return;  // being edited
    button.title = device.name;
    button.setAttribute('aria-label', `Rename ${device.name || device.mac}`);
    button.querySelector('.text').textContent = device.name || '(no name)';
}

function fillGrid() {
    const grid = $('grid');
    grid.tHead.querySelectorAll('th[data-mac]').forEach((th, i) => {
        const tx = state.tx[i];
        fillName(th, tx);
        th.querySelector('.ip').textContent = tx.ip;
        th.querySelector('.group').textContent = `group ${tx.group}`;
    });
    grid.tBodies[0].querySelectorAll('tr').forEach((tr, i) => {
        const rx = state.rx[i];
        const th = tr.querySelector('th');
        const sources = state.tx.filter((tx) => tx.group === rx.group);
        fillName(th, rx);
        // Cut short in narrow columns; the whole text stays in the title.
        const small = th.querySelector('.small');
        small.textContent = small.title = `${rx.mac} · ${rx.ip} · group ${rx.group}`;
        const shows = th.querySelector('.shows');
        shows.textContent = shows.title = sources.length ?
            `Shows ${sources.map((tx) => tx.name || tx.mac).join(', ')}` :
            `⚠ No transmitter on group ${rx.group}`;
        tr.classList.toggle('unrouted', sources.length === 0);
        const pendingTx = state.pending.get(rx.mac);
        tr.querySelectorAll('button.cell').forEach((button, j) => {
            const tx = state.tx[j];
            const routed = tx.group === rx.group;
            const pending = pendingTx === tx.mac;
            const failed = state.failed && state.failed.rx === rx.mac && state.failed.tx === tx.mac;
            button.classList.toggle('routed', routed);
            button.classList.toggle('pending', pending);
            button.classList.toggle('failed', Boolean(failed));
            button.setAttribute('aria-pressed', routed ? 'true' : 'false');
            button.setAttribute('aria-busy', pending ? 'true' : 'false');
            button.setAttribute('aria-label', `Show ${tx.name || tx.mac} on ${rx.name || rx.mac}`);
            button.textContent = pending ? '…' : failed ? '!' : routed ? '●' : '';
        });
    });
}

function renderScanInfo() {
    const at = $('scanned-at');
    if (state.scanning) {
        at.textContent = 'scanning…';
        at.removeAttribute('datetime');
    } else if (state.scannedAt) {
        const when = new Date(state.scannedAt);
        const today = when.toDateString() === new Date().toDateString();
        at.textContent = today ? when.toLocaleTimeString() : when.toLocaleString();
        at.dateTime = state.scannedAt;
    } else {
        at.textContent = 'not yet';
    }
    $('scan').disabled = state.scanning;
}

// A MAC heard from two addresses: whatever either says could be an impostor's, so the agent
// sends nothing to it, and the operator must know why.
function renderConflicts() {
    const lines = (state.conflicts || []).map((c) =>
        `Two devices answer as MAC ${c.mac} (from ${c.kept} and ${c.other}): ` +
        'commands to it are refused until a scan hears only one.');
    $('conflicts').textContent = lines.join('\n');
    $('conflicts').hidden = lines.length === 0;
}

function render() {
    renderScanInfo();
    renderConflicts();
    const empty = state.tx.length === 0 && state.rx.length === 0;
    $('grid-empty').textContent = !state.loaded ? 'Reading the devices…' :
        state.scannedAt                         ? 'No device answered the last scan.' :
                                                  'The first scan has not finished yet.';
    $('grid-empty').hidden = !empty;
    $('grid-scroll').hidden = empty;
    $('grid-tools').hidden = empty;
    const editing = state.editing;
    const shape = JSON.stringify([
        state.tx.map((d) => d.mac), state.rx.map((d) => d.mac),
        editing && [editing.mac, editing.saving, editing.error]
    ]);
    if (shape !== gridShape) {
        gridShape = shape;
        buildGrid();
    }
    fillGrid();
    applyFilter();
}

// --- the grid's filter ---

const view = {
    filter: '',    // what the filter field holds
    cursor: null,  // {rx, tx} MACs of the grid's current control; null for a header
};
// What applyFilter() last showed, by position in state.rx / state.tx.
const shown = {
    rows: [],
    cols: []
};
// Hidden columns are one rule in a sheet of the page's own, so a keystroke costs one rule
// however many receivers there are.
const columnSheet = new CSSStyleSheet();
document.adoptedStyleSheets = [...document.adoptedStyleSheets, columnSheet];
let columnRule = '';

// Whether the device's name, MAC, IP, ID or group holds the text (in lower case); a MAC typed
// with colons or dashes is found as well.
function matches(device, needle) {
    if (!needle) return true;
    const fields = [device.name, device.mac, device.ip, device.id, device.group];
    if (fields.some((field) => field != null && String(field).toLowerCase().includes(needle)))
        return true;
    const bare = needle.replace(/[:-]/g, '');
    return bare !== needle && /^[0-9a-f]+$/.test(bare) &&
        String(device.mac || '').toLowerCase().includes(bare);
}

// Hides the rows and columns the filter leaves out, in place: the grid is never rebuilt for it.
function applyFilter() {
    // Taken before anything is hidden: a hidden control may lose the focus at once.
    const focused = positionOf(document.activeElement);
    const needle = view.filter.trim().toLowerCase();
    const rxMatch = state.rx.map((d) => matches(d, needle));
    const txMatch = state.tx.map((d) => matches(d, needle));
    const rxFound = rxMatch.filter(Boolean).length;
    const txFound = txMatch.filter(Boolean).length;
    // A side that nothing matches stays whole while the other has matches, so a receiver found
    // by name can still be given any transmitter, and the other way round.
    const rxWhole = rxFound === 0 && txFound > 0;
    const txWhole = txFound === 0 && rxFound > 0;
    const rows = [];
    const cols = [];
    const bodyRows = $('grid').tBodies[0].rows;
    rxMatch.forEach((match, i) => {
        const show = match || rxWhole;
        if (show) rows.push(i);
        if (bodyRows[i] && bodyRows[i].hidden === show) bodyRows[i].hidden = !show;
    });
    const hidden = [];
    txMatch.forEach((match, j) => (match || txWhole ? cols : hidden).push(j));
    const rule =
        hidden.length ? `${hidden.map((j) => `#grid .c${j}`).join(', ')} { display: none; }` : '';
    if (rule !== columnRule) {
        columnRule = rule;
        columnSheet.replaceSync(rule);
    }
    shown.rows = rows;
    shown.cols = cols;
    showCounts(needle, rxWhole ? -1 : rxFound, txWhole ? -1 : txFound);
    syncTabStop(focused);
}

// found: how many the filter matched, -1 when none did and the whole side is shown.
function showCounts(needle, rxFound, txFound) {
    const count = (found, total) => (!needle || found < 0 ? `${total}` : `${found} of ${total}`);
    const grid = $('grid');
    grid.querySelector('.tx-count').textContent =
        `Transmitters (${count(txFound, state.tx.length)}) →`;
    grid.querySelector('.rx-count').textContent =
        `Receivers (${count(rxFound, state.rx.length)}) ↓`;
    const side = (found, total, kind) =>
        (found < 0 ? `no ${kind} matches, all ${total} shown` : `${found} of ${total} ${kind}s`);
    $('filter-count').textContent = needle ? `${side(rxFound, state.rx.length, 'receiver')} · ${
                                                 side(txFound, state.tx.length, 'transmitter')}` :
                                             '';
}

function setFilter(text) {
    const input = $('grid-filter');
    if (input.value !== text) input.value = text;
    view.filter = text;
    applyFilter();
}

const inTextField = (node) => Boolean(node) &&
    (node.tagName === 'INPUT' || node.tagName === 'TEXTAREA' || node.isContentEditable);

$('grid-filter').addEventListener('input', (event) => setFilter(event.target.value));
$('grid-filter').addEventListener('keydown', (event) => {
    if (event.isComposing) return;
    if (event.key === 'Escape' && event.target.value) {
        event.preventDefault();
        setFilter('');
    } else if (event.key === 'Enter' && tabStop) {
        event.preventDefault();
        focusControl(tabStop);
    }
});

// Ctrl+F or "/" reach the filter; in a text field both stay the browser's and the field's.
document.addEventListener('keydown', (event) => {
    if (event.defaultPrevented || event.isComposing || event.altKey) return;
    if (inTextField(document.activeElement) || document.querySelector('dialog[open]')) return;
    const find =
        (event.ctrlKey || event.metaKey) && !event.shiftKey && event.key.toLowerCase() === 'f';
    const slash = event.key === '/' && !event.ctrlKey && !event.metaKey;
    if ((!find && !slash) || $('grid-tools').hidden) return;
    event.preventDefault();
    $('grid-filter').focus();
    $('grid-filter').select();
});

// --- the grid's keyboard ---

// The grid is one stop in the tab order: its current control has tabindex 0, every other -1;
// the arrow keys move the current control over the rows and columns the filter shows.
let tabStop = null;
const gridIndex = {
    rx: new Map(),
    tx: new Map()
};  // MAC -> position in state.rx / state.tx

function gridBuilt() {
    gridIndex.rx = new Map(state.rx.map((d, i) => [d.mac, i]));
    gridIndex.tx = new Map(state.tx.map((d, j) => [d.mac, j]));
    tabStop = null;
}

// {rx, tx} of a grid control: a cell, a receiver's name (tx null), a transmitter's (rx null).
function positionOf(node) {
    if (!node || !node.classList) return null;
    if (node.classList.contains('cell')) return {rx: node.dataset.rx, tx: node.dataset.tx};
    if (!node.classList.contains('name')) return null;
    return node.closest('thead') ? {rx: null, tx: node.dataset.mac} :
                                   {rx: node.dataset.mac, tx: null};
}

function controlAt(pos) {
    const grid = $('grid');
    const i = pos.rx === null ? -1 : gridIndex.rx.get(pos.rx);
    const j = pos.tx === null ? -1 : gridIndex.tx.get(pos.tx);
    if (i === undefined || j === undefined || (i < 0 && j < 0)) return null;
    const row = i < 0 ? grid.tHead.rows[0] : grid.tBodies[0].rows[i];
    const cell = row && row.cells[j + 1];
    return cell ? cell.querySelector(i < 0 || j < 0 ? 'button.name' : 'button.cell') : null;
}

function isShown(pos) {
    const i = pos.rx === null ? -1 : gridIndex.rx.get(pos.rx);
    const j = pos.tx === null ? -1 : gridIndex.tx.get(pos.tx);
    return i !== undefined && j !== undefined && (i < 0 || shown.rows.includes(i)) &&
        (j < 0 || shown.cols.includes(j));
}

function setTabStop(control) {
    if (tabStop === control) return;
    if (tabStop) tabStop.tabIndex = -1;
    tabStop = control;
    if (control) control.tabIndex = 0;
}

// After a rebuild or a change of the filter: the tab stop on the current control while it is
// shown, else on the first shown cell; the focus follows when the filter hid the control
// that had it (focused: its position, or null when no grid control had it).
function syncTabStop(focused) {
    const first = {
        rx: shown.rows.length ? state.rx[shown.rows[0]].mac : null,
        tx: shown.cols.length ? state.tx[shown.cols[0]].mac : null,
    };
    const pos = view.cursor && isShown(view.cursor) ? view.cursor : first;
    const control = controlAt(pos) || controlAt(first);
    setTabStop(control);
    if (control && focused && !isShown(focused)) control.focus({preventScroll: true});
}

function focusControl(control) {
    setTabStop(control);
    control.focus({preventScroll: true});
    // Clear of the sticky headers, which would otherwise cover the cell scrolled to.
    const frame = $('grid-scroll');
    frame.style.scrollPaddingTop = `${$('grid').tHead.offsetHeight}px`;
    frame.style.scrollPaddingLeft = `${$('grid').querySelector('th.corner').offsetWidth}px`;
    control.scrollIntoView({block: 'nearest', inline: 'nearest'});
}

// Where a key takes the current control, or null for a key the grid leaves alone.
function moveFrom(pos, event) {
    const rows = shown.rows;
    const cols = shown.cols;
    let r = pos.rx === null ? -1 : rows.indexOf(gridIndex.rx.get(pos.rx));
    let c = pos.tx === null ? -1 : cols.indexOf(gridIndex.tx.get(pos.tx));
    // The corner holds no control: the header row starts at its first column and the header
    // column at its first row.
    const top = c < 0 ? 0 : -1;
    const left = r < 0 ? 0 : -1;
    const row = rows.length ? $('grid').tBodies[0].rows[rows[0]] : null;
    const page =
        row ? Math.max(1, Math.floor($('grid-scroll').clientHeight / row.offsetHeight) - 1) : 1;
    const steps = {
        ArrowDown: [1, 0],
        ArrowUp: [-1, 0],
        ArrowRight: [0, 1],
        ArrowLeft: [0, -1],
        PageDown: [page, 0],
        PageUp: [-page, 0]
    };
    const clamp = (value, low, high) => Math.min(Math.max(value, low), high);
    if (steps[event.key]) {
        r = clamp(r + steps[event.key][0], top, rows.length - 1);
        c = clamp(c + steps[event.key][1], left, cols.length - 1);
    } else if (event.key === 'Home') {
        if (event.ctrlKey) r = Math.min(0, rows.length - 1);
        c = event.ctrlKey ? Math.min(0, cols.length - 1) : left;
    } else if (event.key === 'End') {
        if (event.ctrlKey) r = rows.length - 1;
        c = cols.length - 1;
    } else {
        return null;
    }
    return {rx: r < 0 ? null : state.rx[rows[r]].mac, tx: c < 0 ? null : state.tx[cols[c]].mac};
}

// Enter and Space on a cell are the button's own: they route as a click does.
$('grid').addEventListener('keydown', (event) => {
    if (event.altKey || event.metaKey || event.isComposing) return;
    const pos = positionOf(event.target);
    const next = pos && moveFrom(pos, event);
    if (!next) return;
    event.preventDefault();
    const control = controlAt(next);
    if (control) focusControl(control);
});

// A click or a name editor closing moves the current control too.
$('grid').addEventListener('focusin', (event) => {
    const pos = positionOf(event.target);
    if (!pos) return;
    view.cursor = pos;
    setTabStop(event.target);
});

// --- routing ---

async function route(rxMac, txMac) {
    if (state.pending.has(rxMac)) return;
    const rxName = deviceName(rxMac);
    const txName = deviceName(txMac);
    state.pending.set(rxMac, txMac);
    state.failed = null;
    render();
    showMessage(`Showing ${txName} on ${rxName}…`, 'busy');
    try {
        const body = await api('POST', '/api/v1/route', {rx: rxMac, tx: txMac});
        const rx = findDevice(body.rx);
        if (rx) rx.group = body.group;
        showMessage(`${rxName} now shows ${txName}.`);
    } catch (error) {
        state.failed = {rx: rxMac, tx: txMac};
        showMessage(`${rxName} was not switched to ${txName}: ${describe(error)}`, 'error');
    } finally {
        state.pending.delete(rxMac);
        render();
    }
}

// --- names ---

function startEdit(mac) {
    const device = findDevice(mac);
    if (!device) return;
    state.editing = {mac, value: device.name, error: '', saving: false};
    render();
    const input = document.querySelector(`input[data-focus="${CSS.escape(`edit:${mac}`)}"]`);
    if (input) {
        input.focus();
        input.select();
    }
}

function endEdit(mac) {
    state.editing = null;
    render();
    restoreFocus({focus: `name:${mac}`});
}

function cancelEdit() {
    if (state.editing) endEdit(state.editing.mac);
}

async function saveEdit() {
    const editing = state.editing;
    if (!editing || editing.saving) return;
    const device = findDevice(editing.mac);
    if (device && device.name === editing.value) return endEdit(editing.mac);
    const oldName = device ? device.name : editing.mac;
    editing.saving = true;
    editing.error = '';
    render();
    try {
        const body = await api(
            'PATCH', `/api/v1/devices/${encodeURIComponent(editing.mac)}`, {name: editing.value});
        const kept = findDevice(editing.mac);
        if (kept) kept.name = body.name;
        showMessage(`${quoted(oldName)} is now named ${quoted(body.name)}.`);
        if (state.editing === editing) endEdit(editing.mac);
    } catch (error) {
        editing.saving = false;
        editing.error = `Not renamed: ${describe(error)}`;
        if (state.editing === editing) {
            render();
            restoreFocus({focus: `edit:${editing.mac}`});
        }
    }
}

// --- modes ---

async function loadModes() {
    const body = await api('GET', '/api/v1/modes');
    state.modes = body.modes || [];
    const list = $('mode-list');
    if (!state.modes.length) {
        list.replaceChildren(el('span', {class: 'none'}, 'No stored modes yet.'));
        return;
    }
    list.replaceChildren(...state.modes.map(
        (name) =>
            el('button', {
                type: 'button',
                class: 'secondary mode',
                dataset: {mode: name},
                'aria-label': `Apply mode ${name}`,
                onclick: () => offerMode(name)
            },
               name)));
    markActiveMode(body.active === undefined ? null : body.active);
}

// --- the active mode ---

let activeMode = null;  // the stored mode the routing equals, null when none

// Marks the active mode's button (and only it); a mode stored meanwhile elsewhere, which has
// no button yet, brings the list up to date.
function markActiveMode(name) {
    activeMode = name;
    if (name !== null && !state.modes.includes(name)) {
        loadModes().catch(showReadError('The modes were not read'));
        return;
    }
    for (const button of $('mode-list').querySelectorAll('button.mode')) {
        const active = button.dataset.mode === activeMode;
        button.classList.toggle('active', active);
        if (active) {
            button.setAttribute('aria-current', 'true');
            button.title = 'Routing equals this mode';
        } else {
            button.removeAttribute('aria-current');
            button.removeAttribute('title');
        }
    }
}

function onActiveModeEvent(data) {
    const told = JSON.parse(data).active;
    markActiveMode(typeof told === 'string' ? told : null);
}

// What a command changes, as the operator reads it: "group 3 → 1".
function changeText(command) {
    const device = findDevice(command.mac);
    const field = command.field === 'id' ? 'ID' : command.field;
    const now = device ? device[command.field] : undefined;
    const show = (value) => (command.field === 'name' ? quoted(value) : String(value));
    if (now === undefined) return `${field} → ${show(command.value)}`;
    const change = `${field} ${show(now)} → ${show(command.value)}`;
    if (command.kind !== 'rx' || command.field !== 'group') return change;
    // A receiver's group is what it shows.
    const shown = (group) => state.tx.filter((tx) => tx.group === Number(group))
                                 .map((tx) => tx.name || tx.mac)
                                 .join(', ') ||
        'no transmitter';
    return `${change}: ${shown(now)} → ${shown(command.value)}`;
}

// The plan's commands, one row per device.
function planTable(commands) {
    const byDevice = new Map();
    for (const command of commands) {
        if (!byDevice.has(command.mac)) byDevice.set(command.mac, {kind: command.kind, list: []});
        byDevice.get(command.mac).list.push(command);
    }
    return el(
        'table', {},
        el('thead', {},
           el('tr', {}, el('th', {scope: 'col'}, 'Device'), el('th', {scope: 'col'}, 'Changes'))),
        el('tbody', {},
           [...byDevice].map(
               ([mac, entry]) =>
                   el('tr', {dataset: {mac}},
                      el('td', {}, el('span', {class: 'device'}, deviceName(mac)),
                         el('span', {class: 'small'},
                            `${entry.kind === 'tx' ? 'transmitter' : 'receiver'} ${mac}`)),
                      el('td', {},
                         entry.list.map(
                             (command) =>
                                 el('div', {class: command.ok === false ? 'failed' : ''},
                                    changeText(command),
                                    command.ok === false && command.error ? `: ${command.error}` :
                                                                            '')))))));
}

// Shows the plan; true only when the operator chose Apply (Cancel and Esc leave all as it was).
function confirmPlan(name, plan) {
    const dialog = $('plan-dialog');
    const commands = plan.commands || [];
    const missing = plan.missing || [];
    $('plan-title').textContent = `Apply mode ${quoted(name)}?`;
    const devices = new Set(commands.map((c) => c.mac)).size;
    $('plan-summary').textContent = commands.length ?
        `${commands.length} change${commands.length === 1 ? '' : 's'} to ${devices} device${
            devices === 1 ? '' : 's'}:` :
        'Nothing to change: the matrix already matches this mode.';
    const parts = [];
    if (commands.length) parts.push(planTable(commands));
    if (missing.length) {
        parts.push(
            el('p', {class: 'missing'}, `Not in the last scan, so left out (${missing.length}):`),
            el('ul', {class: 'missing'},
               missing.map((m) => el('li', {}, `${m.name || '(no name)'} (${m.kind}, ${m.mac})`))));
    }
    $('plan-body').replaceChildren(...parts);
    const apply = $('plan-apply');
    apply.hidden = commands.length === 0;
    $('plan-cancel').textContent = commands.length ? 'Cancel' : 'Close';
    return new Promise((resolve) => {
        dialog.returnValue = '';
        $('plan-form').onsubmit = (event) => {
            event.preventDefault();
            dialog.close('apply');
        };
        $('plan-cancel').onclick = () => dialog.close('cancel');
        dialog.onclose = () => {
            dialog.onclose = null;
            resolve(dialog.returnValue === 'apply');
        };
        dialog.showModal();
        (commands.length ? apply : $('plan-cancel')).focus();
    });
}

let modeBusy = false;

async function offerMode(name) {
    if (modeBusy) return;
    modeBusy = true;
    try {
        showMessage(`Comparing the matrix with mode ${quoted(name)}…`, 'busy');
        let plan;
        try {
            plan = await api('POST', `${modePath(name)}/apply?dry_run=1`);
        } catch (error) {
            showError(`Mode ${quoted(name)} cannot be applied`)(error);
            return;
        }
        hideMessage();
        if (!(await confirmPlan(name, plan))) return;
        showMessage(`Applying mode ${quoted(name)}…`, 'busy');
        try {
            const done = await api('POST', `${modePath(name)}/apply`);
            const sent = done.commands.length;
            showMessage(
                `Mode ${quoted(name)} applied: ${sent} change${sent === 1 ? '' : 's'} sent.`);
        } catch (error) {
            const detail = error.body && error.body.detail;
            const failed = detail && Array.isArray(detail.commands) ?
                detail.commands.filter((c) => !c.ok) :
                [];
            const lines =
                failed.map((c) => `${deviceName(c.mac)}: ${changeText(c)}: ${c.error || 'failed'}`);
            showMessage(
                [`Mode ${quoted(name)} was not applied whole: ${describe(error)}`, ...lines].join(
                    '\n'),
                'error');
        }
        refetchSoon();
    } finally {
        modeBusy = false;
    }
}

// Stores the routing the agent keeps under a name; asks before replacing a stored mode.
function openSave() {
    const dialog = $('save-dialog');
    const input = $('save-name');
    const error = $('save-error');
    const confirm = $('save-confirm');
    let overwrite = false;
    const reset = () => {
        overwrite = false;
        error.textContent = '';
        confirm.textContent = 'Save';
    };
    input.value = '';
    reset();
    input.oninput = reset;
    $('save-cancel').onclick = () => dialog.close();
    $('save-form').onsubmit = async (event) => {
        event.preventDefault();
        const name = input.value;
        if (!name.trim()) {
            error.textContent = 'Give the mode a name.';
            return;
        }
        confirm.disabled = true;
        try {
            await api('POST', '/api/v1/modes', {name, overwrite});
            dialog.close();
            showMessage(`The routing is stored as mode ${quoted(name)}.`);
            loadModes().catch(showError('The modes were not read'));
        } catch (failure) {
            if (failure.status === 409 && !overwrite) {
                overwrite = true;
                const taken = `A mode named ${quoted(name)} is stored already.`;
                error.textContent = `${taken} Replace it with the current routing?`;
                confirm.textContent = 'Replace';
            } else {
                error.textContent = describe(failure);
            }
        } finally {
            confirm.disabled = false;
        }
    };
    dialog.showModal();
    input.focus();
}

// --- scan ---

async function scan() {
    state.scanning = true;
    renderScanInfo();
    try {
        const body = await api('POST', '/api/v1/scan');
        loadsShown = ++loadsStarted;
        state.scanning = false;
        showDevices(body);
        showMessage(
            `Scan finished: ${state.tx.length} transmitters, ${state.rx.length} receivers.`);
    } catch (error) {
        showError('The scan failed')(error);
    } finally {
        state.scanning = false;
        renderScanInfo();
    }
}

// --- the events stream ---

function setLive(kind, text) {
    $('live').dataset.state = kind;
    $('live-text').textContent = text;
}

// Calls `handle(name, data)` for each event of a text/event-stream body until it ends.
async function readEvents(body, handle) {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    for (;;) {
        const {value, done} = await reader.read();
        if (done) return;
        buffer += decoder.decode(value, {stream: true}).replace(/\r/g, '');
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
            const block = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            let name = 'message';
            const data = [];
            for (const line of block.split('\n')) {
                if (!line || line.startsWith(':')) continue;
                const colon = line.indexOf(':');
                const field = colon < 0 ? line : line.slice(0, colon);
                const text = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
                if (field === 'event')
                    name = text;
                else if (field === 'data')
                    data.push(text);
            }
            if (data.length) handle(name, data.join('\n'));
        }
    }
}

function onEvent(name, data) {
    if (name === 'scan-started') {
        state.scanning = true;
        renderScanInfo();
    } else if (name === 'scan-finished') {
        state.scanning = false;
        refetchSoon();
    } else if (name === 'command') {
        refetchSoon();
    } else if (name === 'mode-applied') {
        refetchSoon();
    } else if (name === 'active-mode') {
        onActiveModeEvent(data);
    }
}

// Follows the stream for as long as the page is open, reconnecting when it drops; every
// (re)connection reloads what the page shows, since events may have been missed meanwhile.
async function followEvents() {
    let delay = 1000;
    for (;;) {
        const hadToken = sessionStorage.getItem(TOKEN_KEY) !== null;
        try {
            const response = await fetch(
                '/api/v1/events',
                {headers: {...authHeaders(), Accept: 'text/event-stream'}, cache: 'no-store'});
            if (response.status === 401) {
                setLive('down', 'Not connected: the agent asks for its token');
                if ((await askToken(hadToken)) === null)
                    await new Promise((wake) => tokenWaiters.push(wake));
                continue;
            }
            if (!response.ok || !response.body)
                throw new Error(`the agent answered ${response.status}`);
            setLive('live', 'Live');
            delay = 1000;
            refetchSoon();
            loadModes().catch(showReadError('The modes were not read'));
            await readEvents(response.body, onEvent);
        } catch (error) {
            // Dropped or refused: shown below, then tried again.
        }
        setLive('down', 'Disconnected: reconnecting…');
        await sleep(delay);
        delay = Math.min(delay * 2, 10000);
    }
}

// --- start ---

$('scan').addEventListener('click', scan);
$('save-mode').addEventListener('click', openSave);
$('message-close').addEventListener('click', hideMessage);
render();
followEvents();
