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
function txHeader(tx) {
    return el(
        'th', {scope: 'col', dataset: {mac: tx.mac}}, nameControl(tx),
        el('span', {class: 'small'}, tx.mac), el('span', {class: 'small ip'}),
        el('span', {class: 'small group'}));
}

function cellButton(rx, tx) {
    return el('button', {
        type: 'button',
        class: 'cell',
        dataset: {rx: rx.mac, tx: tx.mac, focus: `cell:${rx.mac}:${tx.mac}`},
        onclick: () => route(rx.mac, tx.mac)
    });
}

function rxRow(rx) {
    return el(
        'tr', {dataset: {mac: rx.mac}},
        el('th', {scope: 'row'}, nameControl(rx), el('span', {class: 'small'}),
           el('span', {class: 'shows'})),
        state.tx.map((tx) => el('td', {}, cellButton(rx, tx))));
}

function buildGrid() {
    const focus = focusedKey();
    const grid = $('grid');
    const corner =
        el('th', {class: 'corner', scope: 'col'}, el('span', {class: 'tx-count'}),
           el('span', {class: 'rx-count'}));
    grid.tHead.replaceChildren(el('tr', {}, corner, state.tx.map(txHeader)));
    grid.tBodies[0].replaceChildren(...state.rx.map(rxRow));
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
    grid.querySelector('.tx-count').textContent = `Transmitters (${state.tx.length}) →`;
    grid.querySelector('.rx-count').textContent = `Receivers (${state.rx.length}) ↓`;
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
}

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
