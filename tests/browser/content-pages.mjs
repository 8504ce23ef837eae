// Browser checks of the snippets, dictionary and shortcuts pages over the
// preview entry's filled cache, in both looks and both languages.
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

const LOOKS = [
  ['light', 'en'],
  ['dark', 'fr'],
  ['dark', 'en'],
  ['light', 'fr'],
];

async function openPage(ctx, base, page, mode, lang, extra = '') {
  const p = await ctx.newPage();
  await p.goto(`${base}/page-preview.html?page=${page}&mode=${mode}&lang=${lang}${extra}`);
  await p.waitForSelector('[data-slot=header-title]');
  await p.evaluate(() => document.fonts.ready);
  return p;
}

const shot = (p, shots, name) => p.screenshot({ path: resolve(shots, name) });

/** Elements whose text is cut without an ellipsis: wider content than box, not meant to scroll. */
const clipped = (p, selector) =>
  p.evaluate(
    (sel) =>
      [...document.querySelectorAll(sel)]
        .filter((el) => el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).textOverflow !== 'ellipsis' && getComputedStyle(el).overflowX !== 'auto')
        .map((el) => el.textContent),
    selector,
  );

/** The title and subtitle as texts, the last one as a button. */
async function seeTexts(p, [title, subtitle, button], lang) {
  for (const text of [title, subtitle]) assert.ok(await p.getByText(text, { exact: true }).first().isVisible(), `${lang}: ${text}`);
  assert.ok(await p.getByRole('button', { name: button, exact: true }).first().isVisible(), `${lang}: button ${button}`);
}

const TEXTS = {
  snippets: { en: ['Snippets', '5 snippets · expand during dictation.', 'New snippet'], fr: ['Snippets', '5 snippets · se développent pendant la dictée.', 'Nouveau snippet'] },
  dictionary: { en: ['Dictionary', '6 terms · teach Sorvel your names, jargon, acronyms.', 'New term'], fr: ['Dictionnaire', '6 termes · apprends à Sorvel tes noms, ton jargon, tes acronymes.', 'Nouveau terme'] },
  shortcuts: { en: ['Shortcuts', 'Customize', 'Change'], fr: ['Raccourcis', 'Personnaliser', 'Modifier'] },
};

export const contentPageChecks = [
  [
    'content pages: snippets list and editor with preview, both looks and languages',
    async ({ ctx, base, shots }) => {
      for (const [mode, lang] of LOOKS) {
        const p = await openPage(ctx, base, 'snippets', mode, lang);
        await seeTexts(p, TEXTS.snippets[lang], lang);
        assert.equal(await p.locator('[data-slot=snippet-row]').count(), 5);
        // The profile-scoped row names its profiles; the one scoped to a deleted profile says so.
        const badges = await p.locator('[data-slot=snippet-row] [data-slot=badge]').allTextContents();
        assert.deepEqual(badges.map((b) => b.toLowerCase()), lang === 'en'
          ? ['global', 'mail', 'global', 'mail · code', 'no profile']
          : ['global', 'mail', 'global', 'mail · code', 'aucun profil']);
        const pillWidths = await p.locator('[data-slot=snippet-row] .font-mono.rounded-full').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().width));
        assert.ok(pillWidths.every((w) => w <= 180.5), `trigger pills at most 180 px: ${pillWidths}`);
        assert.deepEqual(await clipped(p, '[data-slot=header] *'), []);
        await shot(p, shots, `snippets-${mode}-${lang}.png`);

        await p.getByRole('button', { name: lang === 'en' ? 'Edit ma signature' : 'Modifier ma signature' }).click();
        const dialog = p.getByRole('dialog');
        await dialog.waitFor();
        await dialog.evaluate((el) => Promise.allSettled(el.getAnimations().map((a) => a.finished)));
        await dialog.getByRole('button', { name: lang === 'en' ? 'Try it' : 'Essayer' }).click();
        const marks = await dialog.locator('mark').allTextContents();
        assert.equal(marks[0], 'ma signature');
        assert.match(marks[1], /^Ana Moreau\nProduct lead/);
        assert.ok(await dialog.getByRole('button', { name: 'Mail' }).getAttribute('aria-pressed') === 'true');
        await shot(p, shots, `snippets-editor-${mode}-${lang}.png`);
        await p.close();
      }
    },
  ],
  [
    'content pages: a never-matching trigger and a stale profile are refused in the editor',
    async ({ ctx, base, shots }) => {
      const p = await openPage(ctx, base, 'snippets', 'light', 'en');
      await p.getByRole('button', { name: 'Edit zoom perso' }).click();
      const dialog = p.getByRole('dialog');
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.getByText('Some profiles of this snippet were deleted. Remove them or pick others.').waitFor();
      await dialog.getByLabel('Trigger').fill('#zoom');
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.getByText(/must start and end with a letter or a digit/).waitFor();
      await shot(p, shots, 'snippets-editor-refusals-light-en.png');
      await p.close();
    },
  ],
  [
    'content pages: dictionary list, editor and empty state',
    async ({ ctx, base, shots }) => {
      for (const [mode, lang] of LOOKS) {
        const p = await openPage(ctx, base, 'dictionary', mode, lang);
        await seeTexts(p, TEXTS.dictionary[lang], lang);
        assert.equal(await p.locator('[data-slot=dictionary-row]').count(), 6);
        await shot(p, shots, `dictionary-${mode}-${lang}.png`);
        await p.getByRole('button', { name: lang === 'en' ? 'Edit Kubernetes' : 'Modifier Kubernetes' }).click();
        const dialog = p.getByRole('dialog');
        await dialog.waitFor();
        await dialog.evaluate((el) => Promise.allSettled(el.getAnimations().map((a) => a.finished)));
        const box = dialog.getByRole('textbox', { name: lang === 'en' ? 'Variants' : 'Variantes' });
        await box.fill('kube');
        await box.press(',');
        await box.fill('K8S');
        await box.press('Enter');
        assert.deepEqual(await dialog.locator('[data-slot=variants-input] [data-slot=tag-label]').allTextContents(), ['k8s', 'cube ernetes', 'cooper netties', 'kube']);
        assert.equal(await box.inputValue(), '');
        await shot(p, shots, `dictionary-editor-${mode}-${lang}.png`);
        await p.close();
      }
      const empty = await openPage(ctx, base, 'dictionary', 'dark', 'en', '&empty=1');
      await empty.getByText('No custom terms yet').waitFor();
      await shot(empty, shots, 'dictionary-empty-dark-en.png');
      await empty.close();
      const emptySnippets = await openPage(ctx, base, 'snippets', 'light', 'fr', '&empty=1');
      await emptySnippets.getByText('Aucun snippet pour le moment').waitFor();
      await shot(emptySnippets, shots, 'snippets-empty-light-fr.png');
      await emptySnippets.close();
    },
  ],
  [
    'content pages: a list that could not be loaded says so, never the empty state',
    async ({ ctx, base, shots }) => {
      const cases = [
        ['snippets', 'light', 'en', 'Could not load your snippets', 'Try again', 'No snippets yet'],
        ['snippets', 'dark', 'fr', 'Impossible de charger tes snippets', 'Réessayer', 'Aucun snippet pour le moment'],
        ['dictionary', 'dark', 'en', 'Could not load your dictionary', 'Try again', 'No custom terms yet'],
        ['dictionary', 'light', 'fr', 'Impossible de charger ton dictionnaire', 'Réessayer', 'Aucun terme personnalisé'],
      ];
      for (const [page, mode, lang, title, retry, empty] of cases) {
        const p = await openPage(ctx, base, page, mode, lang, '&failed=1');
        await p.getByText(title).waitFor();
        assert.ok(await p.getByRole('button', { name: retry }).isVisible(), `${page} ${lang}: ${retry}`);
        assert.equal(await p.getByText(empty).count(), 0, `${page} ${lang}: no empty state`);
        await shot(p, shots, `${page}-load-failed-${mode}-${lang}.png`);
        await p.close();
      }
    },
  ],
  [
    'content pages: deleting a snippet asks first',
    async ({ ctx, base, shots }) => {
      for (const [mode, lang] of [['light', 'en'], ['dark', 'fr']]) {
        const p = await openPage(ctx, base, 'snippets', mode, lang);
        const row = p.locator('[data-slot=snippet-row]').first();
        await row.getByRole('button', { name: lang === 'en' ? 'More' : 'Plus' }).click();
        await p.getByRole('menuitem', { name: lang === 'en' ? 'Delete' : 'Supprimer' }).click();
        const confirm = p.getByRole('alertdialog');
        await confirm.waitFor();
        await confirm.evaluate((el) => Promise.allSettled(el.getAnimations().map((a) => a.finished)));
        assert.equal(await confirm.getByRole('heading').textContent(), lang === 'en' ? 'Delete this snippet?' : 'Supprimer ce snippet\u00a0?');
        assert.equal(await p.locator('[data-slot=snippet-row]').count(), 5);
        await shot(p, shots, `snippets-delete-confirm-${mode}-${lang}.png`);
        await p.close();
      }
    },
  ],
  [
    'content pages: shortcuts tester and the capture dialog with real key presses',
    async ({ ctx, base, shots }) => {
      for (const [mode, lang] of LOOKS) {
        const p = await openPage(ctx, base, 'shortcuts', mode, lang);
        await seeTexts(p, TEXTS.shortcuts[lang], lang);
        assert.equal(await p.getByRole('img', { name: 'Ctrl + Shift + Space' }).count(), 2);
        assert.ok(await p.getByText(/la démo Kubernetes est prête/).isVisible());
        await shot(p, shots, `shortcuts-${mode}-${lang}.png`);

        await p.getByRole('button', { name: TEXTS.shortcuts[lang][2] }).click();
        const dialog = p.getByRole('dialog');
        await dialog.waitFor();
        await dialog.evaluate((el) => Promise.allSettled(el.getAnimations().map((a) => a.finished)));
        await p.keyboard.press('Control+c');
        await dialog.locator('[data-status=dangerous]').waitFor();
        await shot(p, shots, `shortcuts-capture-dangerous-${mode}-${lang}.png`);
        await p.keyboard.press('Control+Alt+KeyK');
        await dialog.locator('[data-status=ok]').waitFor();
        assert.equal(await dialog.locator('[data-slot=kbd-combo]').getAttribute('aria-label'), 'Ctrl + Alt + K');
        await shot(p, shots, `shortcuts-capture-ok-${mode}-${lang}.png`);
        // Without a mouse: Tab to Save, Enter saves and closes.
        await p.keyboard.press('Tab');
        await p.keyboard.press('Tab');
        assert.equal(await p.evaluate(() => document.activeElement?.textContent), lang === 'en' ? 'Save' : 'Enregistrer');
        await p.keyboard.press('Enter');
        await dialog.waitFor({ state: 'detached' });
        await p.close();
      }
    },
  ],
];
