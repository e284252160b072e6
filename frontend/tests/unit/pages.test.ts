import { describe, expect, it } from 'vitest';
import type { AppUpdateInfo } from '../../src/bridge';
import { modelTemplates, previewModel } from '../../src/model_templates';
import { UpdateController, buttonLabel, type UpdateView } from '../../src/update_state';
import { dayKeyOf, renderWorklog } from '../../src/worklog_render';

const canonical =
  '\uFEFF# 2026年\r\n\r\n- ## 2026年1月\r\n\r\n- ## 2026年5月\r\n- ### 2026年5月7日 周四\r\n    - 整理周报\r\n' +
  '- ### 2026年5月8日 周五\r\n    - 开会\r\n    - 写代码\r\n\r\n- ## 2026年12月\r\n- ### 2026年12月14日 周一\r\n    - 写页面\r\n';

describe('work-log renderer', () => {
  const cases: Array<{ name: string; text: string; open: string | null; want: unknown }> = [
    {
      name: 'the canonical year file of the current year: months with days, only this month open',
      text: canonical,
      open: '2026-12',
      want: {
        plain: null,
        head: '# 2026年',
        sections: [
          { key: '2026-05', title: '2026年5月', open: false, dayKeys: ['2026-05-07', '2026-05-08'] },
          { key: '2026-12', title: '2026年12月', open: true, dayKeys: ['2026-12-14'] },
        ],
      },
    },
    {
      name: 'another year: every month open; notes before the first month join the title',
      text: '# 2025年\n前言一行\n\n> ## 2025年3月\n- ### 2025年3月1日 周六\n    - 事项\n',
      open: null,
      want: {
        plain: null,
        head: '# 2025年\n\n前言一行',
        sections: [{ key: '2025-03', title: '2025年3月', open: true, dayKeys: ['2025-03-01'] }],
      },
    },
    {
      name: 'months without days: plain Markdown',
      text: '# 2026年\n\n- ## 2026年1月\n\n- ## 2026年2月\n',
      open: '2026-02',
      want: { plain: '# 2026年\n\n- ## 2026年1月\n\n- ## 2026年2月\n', head: '', sections: [] },
    },
    {
      name: 'no year title: plain Markdown',
      text: '工作记录\n- ### 2026年5月7日 周四\n',
      open: null,
      want: { plain: '工作记录\n- ### 2026年5月7日 周四\n', head: '', sections: [] },
    },
    {
      name: 'a finance ledger: plain Markdown',
      text: '# A公司融资管理\n\n| 借款人 | 金额 |\n|---|---|\n| A公司 | 3亿 |\n',
      open: null,
      want: { plain: '# A公司融资管理\n\n| 借款人 | 金额 |\n|---|---|\n| A公司 | 3亿 |\n', head: '', sections: [] },
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const v = renderWorklog(c.text, c.open);
      expect({ plain: v.plain, head: v.head, sections: v.sections.map(({ markdown: _m, ...s }) => s) }).toEqual(c.want);
    });
  }

  it('turns day headers into headings and item lines into list items', () => {
    const v = renderWorklog(canonical, '2026-12');
    expect(v.sections[0].markdown).toBe('### 2026年5月7日 周四\n- 整理周报\n### 2026年5月8日 周五\n- 开会\n- 写代码\n');
    expect(dayKeyOf('2026年5月7日 周四')).toBe('2026-05-07');
    expect(dayKeyOf('2026年5月7日')).toBe('2026-05-07');
    expect(dayKeyOf('五月七日 周四')).toBe(null);
  });
});

describe('model preview', () => {
  const url = 'https://models.example/v2';
  const cases: Array<[string, string, unknown]> = [
    ['brenlow', 'Qwen3.6-35B-A3B', { model_name: 'Brenlow-Qwen3.6-35B-A3B', provider: '', model: 'openai/Qwen3.6-35B-A3B', api_base: url }],
    ['brenlow', '  ', { model_name: 'Brenlow-${MODEL_NAME}', provider: '', model: 'openai/${MODEL_NAME}', api_base: url }],
    ['deepseek', 'deepseek-v4-pro', { model_name: 'deepseek-v4-pro', provider: '', model: 'deepseek/deepseek-v4-pro', api_base: '' }],
    ['kimi', 'moonshot/kimi-k2.6', { model_name: 'kimi-k2.6', provider: 'kimi', model: 'moonshot/kimi-k2.6', api_base: '' }],
    ['minimax', 'minimax/MiniMax-M2.7', { model_name: 'MiniMax-M2.7', provider: 'minimax', model: 'minimax/MiniMax-M2.7', api_base: '' }],
  ];
  for (const [tpl, value, want] of cases) it(`${tpl} ${value}`, () => expect(previewModel(tpl, value, url)).toEqual(want));
  it('offers the four templates in order', () => expect(modelTemplates.map((t) => t.value)).toEqual(['brenlow', 'deepseek', 'kimi', 'minimax']));
});

function updateRig(
  overrides: Partial<{ check: () => Promise<AppUpdateInfo>; download: () => Promise<string>; lastFailure: () => Promise<string> }> = {},
) {
  let now = 0;
  const timers: Array<{ at: number; fn: () => void; live: boolean }> = [];
  let prepared = '';
  const view: UpdateView = { state: 'idle', current: 'v0.1.0', latest: 'v0.1.0', message: '', error: '' };
  const info: AppUpdateInfo = { current_version: '0.1.6', latest_version: '0.2.0', has_update: true, download_url: '', sha256: '', error: '' };
  const ctl = new UpdateController(view, {
    check: overrides.check ?? (async () => info),
    download: overrides.download ?? (() => new Promise<string>(() => {})),
    preparedVersion: async () => prepared,
    lastFailure: overrides.lastFailure,
    shouldAutoCheck: async () => false,
    restart: async () => null,
    setTimer: (fn, ms) => {
      const t = { at: now + ms, fn, live: true };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => {
      (t as { live: boolean }).live = false;
    },
    now: () => now,
  });
  const advance = async (ms: number) => {
    const end = now + ms;
    for (;;) {
      const next = timers.filter((t) => t.live && t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!next) break;
      now = next.at;
      next.live = false;
      next.fn();
      await new Promise((r) => setTimeout(r, 0));
    }
    now = end;
  };
  return { ctl, view, advance, setPrepared: (v: string) => (prepared = v) };
}

describe('update states', () => {
  it('a prepared update whose last install was rolled back says so and can be tried again', async () => {
    const { ctl, view, setPrepared } = updateRig({ lastFailure: async () => 'cannot replace libzelvo_pdf.so' });
    setPrepared('v0.2.0');
    await ctl.initialise();
    expect(view.state).toBe('prepared');
    expect(view.error).toBe('上次更新 v0.2.0 未能完成，已恢复原版本: cannot replace libzelvo_pdf.so');
    expect(buttonLabel(view.state)).toBe('重启更新');
  });

  it('a check that takes longer than 3.5 s times out and offers a check again', async () => {
    const { ctl, view, advance } = updateRig({ check: () => new Promise(() => {}) });
    const done = ctl.press();
    expect(buttonLabel(view.state)).toBe('检查中...');
    await advance(3500);
    await done;
    expect(view.error).toBe('检查更新失败: 获取 version.json 超时（3 秒）');
    expect(buttonLabel(view.state)).toBe('检查更新');
  });

  it('finds an update, then reaches prepared through the polling when the event is missed', async () => {
    const { ctl, view, advance, setPrepared } = updateRig();
    await ctl.press();
    expect([view.state, view.message, view.latest]).toEqual(['available', '发现新版本 0.2.0', '0.2.0']);
    void ctl.press();
    expect([view.state, view.message]).toEqual(['preparing', '正在准备更新...']);
    await advance(2100);
    expect(view.state).toBe('preparing');
    setPrepared('0.2.0');
    await advance(700);
    expect([view.state, view.message]).toEqual(['prepared', '更新已准备完成，请点击“重启更新”']);
    expect(buttonLabel(view.state)).toBe('重启更新');
  });

  it('the event during preparing switches to prepared; a failed download afterwards changes nothing', async () => {
    let fail: (e: Error) => void = () => {};
    const { ctl, view } = updateRig({ download: () => new Promise((_, reject) => (fail = reject)) });
    await ctl.press();
    const downloading = ctl.press();
    ctl.onPrepared('0.2.0');
    fail(new Error('网络错误'));
    await downloading;
    expect([view.state, view.error]).toEqual(['prepared', '']);
  });

  it('a failed download goes back to available with its error', async () => {
    const { ctl, view } = updateRig({ download: async () => Promise.reject(new Error('校验失败')) });
    await ctl.press();
    await ctl.press();
    expect([view.state, view.error]).toEqual(['available', '下载更新失败: 校验失败']);
  });

  it('a check answering with an error shows it and stays idle', async () => {
    const { ctl, view } = updateRig({
      check: async () => ({ current_version: '0.1.6', latest_version: '', has_update: false, download_url: '', sha256: '', error: 'release repository not configured' }),
    });
    await ctl.press();
    expect([view.state, view.latest, view.error]).toEqual(['idle', '0.1.6', '检查更新失败: release repository not configured']);
  });
});
