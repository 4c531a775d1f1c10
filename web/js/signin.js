// Sign-in: asked for when the program refuses an API call for want of the
// security code. The program's own sentence tells a wrong code or a lockout.
import { api, setSignIn } from './api.js';
import { h } from './dom.js';

function askForCode() {
  return new Promise((resolve) => {
    const input = h('input', {
      id: 'signin-code', type: 'text', inputmode: 'numeric', autocomplete: 'one-time-code',
      maxlength: '5', pattern: '[0-9]{5}', placeholder: '•••••', 'aria-label': 'Security code',
    });
    const error = h('p', { class: 'signin-error', role: 'alert' });
    const button = h('button', { type: 'submit', class: 'primary' }, 'Sign in');
    const form = h('form', { class: 'signin-card' },
      h('div', { class: 'brand-mark' }, 'Brindlex'),
      h('h2', null, 'Security code'),
      h('p', { class: 'muted' }, 'Brindlex printed a 5-digit code when it started. Enter it to use this browser.'),
      input, error, button);
    const layer = h('div', { class: 'modal signin', id: 'signin' }, form);

    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const code = input.value.trim();
      if (!/^\d{5}$/.test(code)) {
        error.textContent = 'The code has 5 digits.';
        input.focus();
        return;
      }
      button.disabled = true;
      error.textContent = '';
      try {
        await api('/api/login', { body: { code }, retryAuth: false });
        layer.remove();
        resolve();
      } catch (err) {
        error.textContent = err.message;
        input.select();
        input.focus();
      } finally {
        button.disabled = false;
      }
    });
    input.addEventListener('input', () => {
      input.value = input.value.replace(/\D/g, '').slice(0, 5);
      error.textContent = '';
    });
    document.body.append(layer);
    input.focus();
  });
}

export function installSignIn() {
  setSignIn(askForCode);
}
